#include "recovery/shell_page.hpp"

#include <gtest/gtest.h>

namespace zv::recovery {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& s, std::string_view part) {
    return s.find(part) != std::string::npos;
}

TEST(ShellPage, UnreachableSaysWhatFailedWhereAndWhenItTriesAgain) {
    const auto html =
        render_shell_page({ShellPage::Kind::Unreachable, "https://app.zorvane.com/deals/?a=1&b=2",
                           "The server did not answer in time.", 12s});
    EXPECT_TRUE(contains(html, "<!doctype html>"));
    EXPECT_TRUE(contains(html, "can't reach"));
    EXPECT_TRUE(contains(html, "The server did not answer in time."));
    EXPECT_TRUE(contains(html, "https://app.zorvane.com/deals/?a=1&amp;b=2</p>"));
    EXPECT_TRUE(contains(html, "in 12 seconds"));
    EXPECT_TRUE(
        contains(html, "href=\"https://app.zorvane.com/deals/?a=1&amp;b=2\">Try again</a>"));
    EXPECT_FALSE(contains(html, "<script"));
}

TEST(ShellPage, RetryTimesReadNaturally) {
    struct Case {
        std::chrono::seconds in;
        std::string_view words;
    };
    for (const auto& c :
         {Case{1s, "in 1 second,"}, Case{3s, "in 3 seconds,"}, Case{60s, "in 1 minute,"},
          Case{90s, "in 90 seconds,"}, Case{120s, "in 2 minutes,"}}) {
        const auto html =
            render_shell_page({ShellPage::Kind::Unreachable, "https://a.example/", "x", c.in});
        EXPECT_TRUE(contains(html, c.words)) << c.in.count();
    }
    const auto waiting =
        render_shell_page({ShellPage::Kind::Unreachable, "https://a.example/", "x", {}});
    EXPECT_FALSE(contains(waiting, "tries again"));
}

TEST(ShellPage, OutsideTextCannotBreakOutOfTheDocument) {
    const std::string hostile = "https://evil.example/\"><script>alert(1)</script>'&<b>";
    for (auto kind : {ShellPage::Kind::Unreachable, ShellPage::Kind::NotLoaded,
                      ShellPage::Kind::Crashed, ShellPage::Kind::Short}) {
        const auto html = render_shell_page({kind, hostile, "<img src=x onerror=alert(1)>", 3s});
        EXPECT_FALSE(contains(html, "<script")) << static_cast<int>(kind);
        EXPECT_FALSE(contains(html, "<img")) << static_cast<int>(kind);
        EXPECT_FALSE(contains(html, "<b>")) << static_cast<int>(kind);
        EXPECT_FALSE(contains(html, "\"><")) << static_cast<int>(kind);
        EXPECT_TRUE(contains(html, "&lt;script&gt;alert(1)&lt;/script&gt;&#39;&amp;&lt;b&gt;"));
    }
}

TEST(ShellPage, TheButtonOnlyLinksToWebAddresses) {
    struct Case {
        std::string address;
        bool link;
    };
    const Case cases[] = {
        {"https://app.zorvane.com/", true},
        {"http://intranet.example/", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<b>x</b>", false},
        {"zorvane://localhost/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_retry_link(c.address), c.link) << c.address;
        const auto html = render_shell_page({ShellPage::Kind::Unreachable, c.address, "x", {}});
        EXPECT_EQ(contains(html, "id=\"retry-button\""), c.link) << c.address;
    }
}

TEST(ShellPage, AddressesInTheLogKeepNoQueryOrFragment) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"https://app.zorvane.com/", "https://app.zorvane.com/"},
        {"https://app.zorvane.com/auth/callback?code=secret&state=s#token=t",
         "https://app.zorvane.com/auth/callback"},
        {"https://user:pass@app.zorvane.com:8443/x", "https://app.zorvane.com:8443/x"},
        {"data:text/html,<b>secret</b>", "data:…"},
        {"not a url", "(an address that does not parse)"},
    };
    for (const auto& c : cases) EXPECT_EQ(address_for_log(std::string(c.in)), c.out) << c.in;
}

TEST(ShellPage, CrashPageOffersReloadAndPopupsGetAFewWordsOnly) {
    const auto crashed = render_shell_page({ShellPage::Kind::Crashed,
                                            "https://app.zorvane.com/",
                                            "The page's web process crashed.",
                                            {}});
    EXPECT_TRUE(contains(crashed, "stopped working"));
    EXPECT_TRUE(contains(crashed, ">Reload</a>"));

    const auto popup = render_shell_page(
        {ShellPage::Kind::Short, "https://accounts.google.com/", "The server did not answer.", 3s});
    EXPECT_TRUE(contains(popup, "could not be opened"));
    EXPECT_TRUE(contains(popup, "https://accounts.google.com/"));
    EXPECT_FALSE(contains(popup, "retry-button"));
    EXPECT_FALSE(contains(popup, "tries again"));
    EXPECT_FALSE(contains(popup, "<header>"));
}

}  // namespace
}  // namespace zv::recovery
