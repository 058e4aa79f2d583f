// The main window's navigation and permission policy.
#include "navigation/main_policy.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zv::navigation {
namespace {

using platform::PermissionAnswer;
using platform::PermissionKind;
using testing::ShellWithMain;

// In each row, allowed is the answer expected from both the bare policy function and the wired
// window.
struct NavigationCase {
    const char* url;
    bool allowed;
    const char* opened;  // nullptr: nothing handed to the desktop
};

// Puts a row through main_may_navigate alone and then through a window wired as at start-up, so a
// callback that strays from the policy shows up. The shell is new for each row, which keeps
// opened_urls from carrying over.
void expect_navigation(const HomeUrl& home, const NavigationCase& c) {
    EXPECT_EQ(main_may_navigate(testing::parse(c.url), home), c.allowed) << c.url;
    ShellWithMain s(home);
    // Read before the attempt, because a refused navigation must leave the address as it was. An
    // allowed one is compared with the parsed href, not with the raw text of the row.
    const std::string before = s.main->url;
    EXPECT_EQ(s.main->try_navigate(c.url), c.allowed) << c.url;
    EXPECT_EQ(s.main->url, c.allowed ? testing::parse(c.url).href() : before) << c.url;
    using V = std::vector<std::string>;
    // The whole list is compared, so handing an address over twice fails too.
    EXPECT_EQ(s.shell.opened_urls, c.opened ? V{c.opened} : V{}) << c.url;
}

// Any https host loads, even example.com, which is_internal_url calls outside. Refused addresses
// split in two: mailto: reaches the desktop with its query and escapes unchanged, while http: and
// the other schemes are dropped.
TEST(MainNavigation, WithHomeAnyHttpsPageLoadsAndMailGoesToTheDesktop) {
    const NavigationCase cases[] = {
        {"https://example.com/outside", true, nullptr},  // a script set location.href
        {"https://app.zorvane.com/deals", true, nullptr},
        {"https://accounts.google.com/signin", true, nullptr},
        {"http://example.com/", false, nullptr},
        {"http://app.zorvane.com/", false, nullptr},
        {"mailto:sales@zorvane.com?subject=Hi&body=a%20b", false,
         "mailto:sales@zorvane.com?subject=Hi&body=a%20b"},
        {"tel:+15551234", false, nullptr},
        {"slack://open?team=1", false, nullptr},
        {"zorvane://localhost/index.html", false, nullptr},
        {"asset://localhost/x", false, nullptr},
        {"about:blank", true, nullptr},
        {"about:srcdoc", true, nullptr},
        {"blob:https://app.zorvane.com/1234", true, nullptr},
        {"data:text/html,hi", true, nullptr},
    };
    for (const auto& c : cases) expect_navigation(testing::home(), c);
}

// With no home, https moves from the window to the desktop and keeps its fragment. about: and
// data: load in both setups.
TEST(MainNavigation, WithoutHomeHttpsGoesToTheDesktopAndBuiltInPagesLoad) {
    const NavigationCase cases[] = {
        {"https://example.com/a#b", false, "https://example.com/a#b"},
        {"https://app.zorvane.com/", false, "https://app.zorvane.com/"},
        {"zorvane://localhost/index.html", true, nullptr},
        {"asset://localhost/logo.png", true, nullptr},
        {"about:blank", true, nullptr},
        {"data:,x", true, nullptr},
        {"mailto:a@b.example", false, "mailto:a@b.example"},
        {"http://localhost/", false, nullptr},
    };
    for (const auto& c : cases) expect_navigation(std::nullopt, c);
}

// When the desktop cannot take the address, the window must not load it as a fallback, so the url
// stays at home.
TEST(MainNavigation, OpenerFailureKeepsTheNavigationRefused) {
    ShellWithMain s;
    s.shell.fail_open_url = true;
    EXPECT_FALSE(s.main->try_navigate("mailto:a@b.example"));
    EXPECT_EQ(s.main->url, "https://app.zorvane.com/");
}

// The page outweighs the kind: geolocation is left at Default on the home host but denied on
// example.com. The aliases are denied too, since only the exact home host counts, on whatever
// port.
TEST(MainPermission, DecidedByTheMainPageAndTheKind) {
    struct Case {
        const char* page;
        PermissionKind kind;
        PermissionAnswer answer;
    } cases[] = {
        {"https://app.zorvane.com/calls", PermissionKind::Camera, PermissionAnswer::Allow},
        {"https://app.zorvane.com/calls", PermissionKind::Microphone, PermissionAnswer::Allow},
        {"https://app.zorvane.com/", PermissionKind::ClipboardRead, PermissionAnswer::Allow},
        {"https://app.zorvane.com:8443/", PermissionKind::Microphone, PermissionAnswer::Allow},
        {"https://app.zorvane.com/", PermissionKind::Geolocation, PermissionAnswer::Default},
        {"https://app.zorvane.com/", PermissionKind::Notifications, PermissionAnswer::Default},
        {"https://app.zorvane.com/", PermissionKind::MidiSystemExclusive,
         PermissionAnswer::Default},
        {"https://app.zorvane.com/", PermissionKind::FileReadWrite, PermissionAnswer::Default},
        {"https://app.zorvane.com/", PermissionKind::Unknown, PermissionAnswer::Default},
        {"https://www.zorvane.com/", PermissionKind::Microphone, PermissionAnswer::Deny},
        {"https://zorvane.com/", PermissionKind::Camera, PermissionAnswer::Deny},
        {"https://accounts.google.com/", PermissionKind::Microphone, PermissionAnswer::Deny},
        {"https://example.com/", PermissionKind::Geolocation, PermissionAnswer::Deny},
        {"about:blank", PermissionKind::Camera, PermissionAnswer::Deny},
        {"data:text/html,x", PermissionKind::ClipboardRead, PermissionAnswer::Deny},
    };
    for (const auto& c : cases) {
        ShellWithMain s;
        // The answer depends on the address at the time of the request, so the window is moved
        // first. If that failed, the row would be judged by the home page, hence the ASSERT.
        ASSERT_TRUE(s.main->try_navigate(c.page)) << c.page;
        EXPECT_EQ(s.shell.request_permission("main", c.kind), c.answer)
            << c.page << " kind " << static_cast<int>(c.kind);
    }
}

// The address can be missing in three ways: reading it fails, its text does not parse, or there is
// no window. Each must give Deny and not Default, which would leave the choice to the platform.
TEST(MainPermission, DeniedWhenTheMainAddressCannotBeRead) {
    {
        ShellWithMain s;
        s.main->fail_url = true;
        EXPECT_EQ(s.shell.request_permission("main", PermissionKind::Camera),
                  PermissionAnswer::Deny);
    }
    {
        ShellWithMain s;
        s.main->url = "not a url";
        EXPECT_EQ(s.shell.request_permission("main", PermissionKind::Camera),
                  PermissionAnswer::Deny);
    }
    {
        platform::memory::MemoryShell bare;  // no main window
        // The fixture also makes this callback before it creates the window, so the main window
        // has to be looked up on each call and may be absent.
        auto callback = make_main_permission_callback(bare, testing::home());
        EXPECT_EQ(callback(PermissionKind::Microphone), PermissionAnswer::Deny);
    }
}

// Even the address that gets Allow with a home is denied. The function is called directly because
// the fixture installs no permission callback without a home.
TEST(MainPermission, WithoutHomeNothingIsGranted) {
    EXPECT_EQ(main_permission_answer(PermissionKind::Camera,
                                     testing::parse("https://app.zorvane.com/"), std::nullopt),
              PermissionAnswer::Deny);
}

}  // namespace
}  // namespace zv::navigation
