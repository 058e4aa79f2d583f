// The http-state working group's cookie parser suite, run on the fetch family's jar.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fetch/cookie_jar.hpp"

namespace zv::fetch {
namespace {

using namespace std::chrono;

// The suite's dates are absolute: after its 2007 date, before its 2017 one.
const CookieTime kSuiteNow = sys_days{year{2012} / June / 1};

// Passing the base lets a bare path such as "/cookie-parser?0001" take on its scheme, host and
// port.
url::Url resolve(std::string_view text, const url::Url& base) {
    auto u = url::Url::parse(text, &base);
    EXPECT_TRUE(u.has_value()) << text;
    return *u;
}

TEST(HttpStateParserSuite, EveryEnabledTestPasses) {
    std::ifstream in(ZV_TEST_DATA "/http-state-parser.json");
    ASSERT_TRUE(in) << "http-state-parser.json missing";
    const auto cases = nlohmann::json::parse(in);
    // The exact count keeps a shortened data file from passing with fewer cases.
    ASSERT_EQ(cases.size(), 222u);

    const auto base = url::Url::parse("http://home.example.org:8888/");
    ASSERT_TRUE(base.has_value());
    int passed = 0, disabled = 0;
    for (const auto& c : cases) {
        const std::string name = c.at("test");
        if (name.starts_with("DISABLED_")) {
            ++disabled;
            continue;
        }
        std::string lower;
        // std::tolower is undefined for negative values, hence the cast through unsigned char.
        for (char ch : name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const url::Url from = resolve("/cookie-parser?" + lower, *base);
        // Without "sent-to", the cookies are asked for under a different path than the one that
        // set them, so a cookie's path matters.
        const url::Url to = resolve(c.contains("sent-to") ? c.at("sent-to").get<std::string>()
                                                          : "/cookie-parser-result?" + lower,
                                    *base);

        // A fresh jar for each case keeps cookies from leaking into the next one.
        CookieJar jar;
        for (const auto& header : c.at("received"))
            jar.store(from, header.get<std::string>(), kSuiteNow);

        // Pairs are joined in the listed order, so the comparison checks cookie order too; an
        // empty "sent" list demands an empty header.
        std::string expected;
        for (const auto& pair : c.at("sent")) {
            if (!expected.empty()) expected += "; ";
            expected +=
                pair.at("name").get<std::string>() + "=" + pair.at("value").get<std::string>();
        }
        const std::string sent = jar.cookie_header(to, kSuiteNow);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(sent, expected) << name;
        if (sent == expected) ++passed;
    }
    // With 222 cases in all, 4 disabled leaves 218 as the printed total.
    EXPECT_EQ(disabled, 4);
    std::printf("http-state parser suite: %d of %zu enabled tests pass\n", passed,
                cases.size() - static_cast<std::size_t>(disabled));
}

}  // namespace
}  // namespace zv::fetch
