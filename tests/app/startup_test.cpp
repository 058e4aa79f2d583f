// Start-up on the in-memory shell: the first-run decision, the main window's
// callbacks, the menu, and the failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/config.hpp"
#include "app/run_shell.hpp"
#include "app/setup.hpp"
#include "app/zoom.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/os_info.hpp"
#include "utf8_names.hpp"

namespace zv::app {
namespace {

namespace fs = std::filesystem;
using platform::memory::MemoryShell;

// Written for Linux with utm_medium as the last pair, which is where build_first_run_url puts it.
// Pass it through on_this_os before comparing, or the check fails on other systems.
constexpr const char* kFirstRun =
    "https://app.zorvane.com/"
    "login?utm_source=desktop&utm_campaign=zorvane-desktop&utm_medium=linux";

// The addresses above name Linux; a build for another system names that one.
std::string on_this_os(std::string url) {
    // The searched text includes the value, so an address without it comes back unchanged. With
    // kOsName "windows", "login?x=1&utm_medium=linux#top" becomes
    // "login?x=1&utm_medium=windows#top".
    const std::string linux_medium = "utm_medium=linux";
    // Replaces just the matched characters, so a fragment behind the pair survives. The first
    // match is enough because the expected addresses carry the pair once.
    if (const auto at = url.find(linux_medium); at != std::string::npos)
        url.replace(at, linux_medium.size(), "utm_medium=" + std::string(kOsName));
    return url;
}

// A config without the updater, so no background thread starts in these tests.
ShellConfig quiet_config() {
    auto c = built_in_config();
    c.plugins.erase("updater");
    return c;
}

// A file that cannot be opened reads as an empty string, so comparing the result with "1" also
// fails when the marker is missing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own profile folders and a shell that is set up but not started. A test that
// needs a second start makes another MemoryShell and copies both roots into it, so the two starts
// share files but no windows.
class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart, and the test name keeps
        // the tests of one process apart.
        root = fs::temp_directory_path() /
               ("zv-startup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left, since a stale marker
        // would turn a first start into a later one. A missing folder is no error here.
        fs::remove_all(root);
        // The folders are only named, not created: the first start has to create what it needs.
        shell.config_root = root / "config";
        shell.local_data_root = root / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    // Where the tests expect the shell's files under the configuration root. Files put here before
    // a start mimic an earlier run.
    fs::path folder() const { return root / "config" / "com.zorvane.desktop"; }

    // Passes on an error from either stage: building the hooks from the configuration, or starting
    // the shell with them. A test that must tell the two apart calls make_run_hooks itself.
    Result<void> start(const ShellConfig& config) {
        auto hooks = make_run_hooks(config);
        if (!hooks) return std::unexpected(hooks.error());
        return shell.start(std::move(*hooks));
    }

    fs::path root;
    MemoryShell shell;
};

// With neither a marker nor saved window state present, the start counts as the first one.
TEST_F(Startup, FirstStartOpensFirstRunAddressAndWritesMarker) {
    ASSERT_TRUE(start(quiet_config()));
    ASSERT_NE(shell.window("main"), nullptr);
    // The definition holds the address the window was created with, so the first-run decision has
    // to fall before the window is made.
    EXPECT_EQ(shell.window("main")->settings.definition.url, on_this_os(kFirstRun));
    EXPECT_EQ(read(folder() / ".first-run-done"), "1");
}

// Either file alone is proof of an earlier run. In the "state only" case the start adds the marker
// with "1"; in the other two the text "kept" must survive.
TEST_F(Startup, EarlierRunOpensConfiguredAddress) {
    struct Case {
        const char* name;
        bool marker, state;
    } cases[] = {{"marker only", true, false}, {"state only", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker of the previous case would otherwise decide this one: "state only" would find
        // "kept" from "marker only".
        fs::remove_all(root);
        fs::create_directories(folder());
        // "kept" differs from the "1" the shell writes, so a rewritten marker would show. The
        // temporary stream closes at the end of the statement, so the text is on disk before the
        // start.
        if (c.marker) std::ofstream(folder() / ".first-run-done") << "kept";
        if (c.state) std::ofstream(folder() / ".window-state.json") << "{}";
        // A new shell for each case, so the window inspected below can only come from this start.
        MemoryShell fresh;
        fresh.config_root = shell.config_root;
        fresh.local_data_root = shell.local_data_root;
        auto hooks = make_run_hooks(quiet_config());
        ASSERT_TRUE(hooks);
        ASSERT_TRUE(fresh.start(std::move(*hooks)));
        EXPECT_EQ(fresh.window("main")->settings.definition.url, "https://app.zorvane.com/");
        // The marker is written when missing and never rewritten.
        EXPECT_EQ(read(folder() / ".first-run-done"), c.marker ? "kept" : "1");
    }
}

// A marker that cannot be written does not fail the start, and with no trace of an earlier run the
// first-run address is shown.
TEST_F(Startup, UnwritableConfigurationFolderStillShowsFirstRunAddress) {
    fs::create_directories(root / "config");
    // A regular file at the folder's path blocks both creating the folder and writing anything
    // inside it.
    std::ofstream(folder()) << "a file where the folder should be";
    ASSERT_TRUE(start(quiet_config()));
    EXPECT_EQ(shell.window("main")->settings.definition.url, on_this_os(kFirstRun));
}

// Without a configuration root there is no place to look for a marker, and the configured address
// is used. This differs from a known but unwritable folder, which gives the first-run address.
TEST_F(Startup, UndeterminedConfigurationFolderSkipsFirstRunHandling) {
    shell.config_root.reset();
    ASSERT_TRUE(start(quiet_config()));
    EXPECT_EQ(shell.window("main")->settings.definition.url, "https://app.zorvane.com/");
}

// The configured main address is https here, which brings the full set of callbacks;
// NonHttpsMainAddressAttachesOnlyTheNavigationCallback covers the reduced set.
TEST_F(Startup, MainWindowGetsEveryCallbackWithHomeAddress) {
    ASSERT_TRUE(start(quiet_config()));
    const auto& s = shell.window("main")->settings;
    EXPECT_TRUE(s.on_navigation);
    EXPECT_TRUE(s.on_new_window);
    EXPECT_TRUE(s.on_permission);
    ASSERT_EQ(s.init_scripts.size(), 1u);  // the link-routing script
    // A browser tab's title, and a close that asks the page first.
    EXPECT_TRUE(s.follows_page_title);
    EXPECT_TRUE(s.close_asks_page);
    // The link menu offers the browser exactly for what a new window hands to the desktop.
    ASSERT_TRUE(s.opens_on_desktop);
    // The flag says whether the address goes to the desktop. Plain http is false even for
    // example.com, which is true over https, and both the app's own host and the Google sign-in
    // host are false.
    const std::pair<const char*, bool> cases[] = {{"https://example.com/a#b", true},
                                                  {"mailto:a@example.com", true},
                                                  {"https://app.zorvane.com/deals/", false},
                                                  {"https://accounts.google.com/", false},
                                                  {"http://example.com/", false}};
    for (const auto& [address, outside] : cases) {
        const auto url = url::Url::parse(address);
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(s.opens_on_desktop(*url), outside) << address;
    }
    EXPECT_TRUE(shell.menu_handler);
    ASSERT_TRUE(shell.menu);
    EXPECT_EQ(shell.menu->menus.at(0).title, "&Zorvane");  // opened by its first letter
}

// Asked before the shell knows whether a navigation is the top document's: the
// main window's navigation policy's own answer, and nothing is opened.
TEST_F(Startup, MainWindowVerdictIsItsNavigationPolicysAnswerWithoutEffects) {
    // The addresses below mix web, mail, phone, data and blank pages, so the two callbacks are
    // compared on different kinds of answer.
    ASSERT_TRUE(start(quiet_config()));
    const auto& s = shell.window("main")->settings;
    ASSERT_TRUE(s.may_navigate);
    for (const char* address :
         {"https://example.com/", "mailto:a@example.com", "http://example.com/", "tel:+15551234",
          "data:text/html,x", "about:blank"}) {
        SCOPED_TRACE(address);
        const auto url = url::Url::parse(address);
        ASSERT_TRUE(url);
        // Has to run before on_navigation, which may open an address on the desktop; the emptiness
        // check after it would otherwise prove nothing.
        const bool verdict = s.may_navigate(*url);
        EXPECT_TRUE(shell.opened_urls.empty());
        EXPECT_EQ(verdict, s.on_navigation(*url));
        // Drops what on_navigation may have opened, so the next round's check again speaks of
        // may_navigate alone.
        shell.opened_urls.clear();
    }
}

// A relative address, plain http on the app's own host and the local scheme all count as not
// https, and each start still succeeds with the address unchanged.
TEST_F(Startup, NonHttpsMainAddressAttachesOnlyTheNavigationCallback) {
    for (const char* address :
         {"index.html", "http://app.zorvane.com/", "zorvane://localhost/index.html"}) {
        SCOPED_TRACE(address);
        fs::remove_all(root);
        auto config = quiet_config();
        config.windows[0].url = address;
        MemoryShell fresh;
        fresh.config_root = shell.config_root;
        fresh.local_data_root = shell.local_data_root;
        auto hooks = make_run_hooks(config);
        ASSERT_TRUE(hooks);
        ASSERT_TRUE(fresh.start(std::move(*hooks)));
        const auto& s = fresh.window("main")->settings;
        EXPECT_EQ(s.definition.url, address);
        EXPECT_TRUE(s.on_navigation);
        EXPECT_FALSE(s.on_new_window);
        EXPECT_FALSE(s.opens_on_desktop);
        // Following the page title and asking before closing do not depend on the kind of address,
        // unlike the callbacks around them.
        EXPECT_TRUE(s.follows_page_title && s.close_asks_page);
        EXPECT_FALSE(s.on_permission);
        EXPECT_TRUE(s.init_scripts.empty());
        EXPECT_FALSE(fresh.menu_handler);
        // First-run handling is left out as well, so no marker appears although the folder is
        // known.
        EXPECT_FALSE(fs::exists(folder() / ".first-run-done"));
    }
}

// The failure comes out of start as an error with a message that names the label looked for.
TEST_F(Startup, MissingMainWindowFailsSetup) {
    auto config = quiet_config();
    config.windows[0].label = "Main";  // labels compare exactly
    auto result = start(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "the shell configuration declares no window labelled \"main\"");
}

// Each failure gets its own shell, so the menu case is not cut short by the window failure before
// it.
TEST_F(Startup, WindowOrMenuFailureFailsSetup) {
    shell.fail_create_window = true;
    EXPECT_FALSE(start(quiet_config()));
    MemoryShell other;
    other.config_root = shell.config_root;
    other.local_data_root = shell.local_data_root;
    other.fail_menu = true;
    auto hooks = make_run_hooks(quiet_config());
    ASSERT_TRUE(hooks);
    EXPECT_FALSE(other.start(std::move(*hooks)));
}

// The definition's maximized flag counts only until window state has been saved; from then on the
// window is created without it.
TEST_F(Startup, MaximizedDefinitionYieldsToSavedState) {
    auto config = quiet_config();
    config.windows[0].maximized = true;
    ASSERT_TRUE(start(config));
    EXPECT_TRUE(shell.window("main")->settings.definition.maximized);

    fs::create_directories(folder());
    // An empty object is enough to switch the flag off, though it says nothing about the window
    // being maximized.
    std::ofstream(folder() / ".window-state.json") << "{}";
    // Shares the folders of the first shell, so it acts as a later start of the same profile.
    MemoryShell second;
    second.config_root = shell.config_root;
    second.local_data_root = shell.local_data_root;
    auto hooks = make_run_hooks(config);
    ASSERT_TRUE(hooks);
    ASSERT_TRUE(second.start(std::move(*hooks)));
    EXPECT_FALSE(second.window("main")->settings.definition.maximized);
}

TEST_F(Startup, InvalidUpdaterSectionStopsTheBuild) {
    // Uses the full configuration because quiet_config removes the section under test. The error
    // already comes from make_run_hooks, before a shell is involved.
    auto config = built_in_config();
    config.plugins["updater"]["endpoints"] = {"http://insecure.example/latest.json"};
    auto hooks = make_run_hooks(config);
    ASSERT_FALSE(hooks);
    EXPECT_EQ(hooks.error().message,
              "The configured updater endpoint must use a secure protocol like `https`.");
}

TEST_F(Startup, ClosingMainSavesStateAndExitSavesAgain) {
    ASSERT_TRUE(start(quiet_config()));
    // Starting alone saves no window state; the file first appears when the window is closed.
    EXPECT_FALSE(fs::exists(folder() / ".window-state.json"));
    shell.user_close("main");
    EXPECT_TRUE(fs::exists(folder() / ".window-state.json"));
    // Closing the main window also ends the program: Exit has to be the last event recorded.
    ASSERT_GE(shell.run_events.size(), 3u);
    EXPECT_EQ(shell.run_events.back(), platform::RunEvent::Kind::Exit);
}

TEST_F(Startup, AProfileFolderNamedBeyondAsciiHoldsTheShellsFiles) {
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // C:\Users\<name>\AppData\{Roaming,Local}
        const fs::path app_data = root / test_names::native_form(name) / "AppData";
        // Roaming and Local are separate roots here, as on Windows, and the checks below look for
        // marker, zoom and window state under Roaming.
        MemoryShell user;
        user.config_root = app_data / "Roaming";
        user.local_data_root = app_data / "Local";
        auto hooks = make_run_hooks(quiet_config());
        ASSERT_TRUE(hooks);
        ASSERT_TRUE(user.start(std::move(*hooks)));
        const fs::path config = app_data / "Roaming" / "com.zorvane.desktop";
        EXPECT_EQ(read(config / ".first-run-done"), "1");
        // One step up from the default 1.0 is 1.1. Loading it again from disk shows that the zoom
        // file was written under the non-ASCII path too.
        user.activate_menu("zoom-in");
        EXPECT_DOUBLE_EQ(load_main_zoom(config), 1.1);
        user.user_close("main");
        EXPECT_TRUE(fs::exists(config / ".window-state.json"));
    }
}

// One configuration section and the address it should give. An empty expected value means that
// build_first_run_url returns nothing.
struct FirstRunCase {
    const char* name;
    nlohmann::ordered_json section;  // the "desktop-web" section; null = absent
    std::optional<std::string> expected;
};

TEST(BuildFirstRunUrl, Table) {
    // The home address decides which hosts are internal: zorvane.com passes as an alias, while
    // example.com gives no address.
    const auto home = navigation::home_url_from("https://app.zorvane.com/");
    const FirstRunCase cases[] = {
        {"shipped",
         {{"firstRun",
           "https://app.zorvane.com/login?utm_source=desktop&utm_campaign=zorvane-desktop"}},
         kFirstRun},
        {"every utm_medium dropped, one appended last",
         {{"firstRun", "https://app.zorvane.com/login?utm_medium=a&x=1&utm_medium=b&y=2"}},
         "https://app.zorvane.com/login?x=1&y=2&utm_medium=linux"},
        {"kept pairs written again as form data",
         {{"firstRun", "https://app.zorvane.com/login?q=a%20b&r=%2B&s=%C3%A9"}},
         "https://app.zorvane.com/login?q=a+b&r=%2B&s=%C3%A9&utm_medium=linux"},
        {"no query",
         {{"firstRun", "https://app.zorvane.com/welcome"}},
         "https://app.zorvane.com/welcome?utm_medium=linux"},
        {"fragment kept",
         {{"firstRun", "https://app.zorvane.com/login#top"}},
         "https://app.zorvane.com/login?utm_medium=linux#top"},
        {"aliases are internal",
         {{"firstRun", "https://zorvane.com/start"}},
         "https://zorvane.com/start?utm_medium=linux"},
        {"http scheme", {{"firstRun", "http://app.zorvane.com/login"}}, std::nullopt},
        {"foreign host", {{"firstRun", "https://example.com/login"}}, std::nullopt},
        {"not a URL", {{"firstRun", "app.zorvane.com/login"}}, std::nullopt},
        {"not a string", {{"firstRun", 42}}, std::nullopt},
        {"missing member", nlohmann::ordered_json::object(), std::nullopt},
        {"section not an object", "https://app.zorvane.com/login", std::nullopt},
        {"no section", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = built_in_config();
        // Removes the shipped section first, so a case sees its own section or, for a null one,
        // none at all.
        config.plugins.erase("desktop-web");
        if (!c.section.is_null()) config.plugins["desktop-web"] = c.section;
        auto url = build_first_run_url(config, home);
        if (c.expected) {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->href(), on_this_os(*c.expected));
        } else {
            EXPECT_FALSE(url);
        }
    }
}

TEST_F(Startup, MainWindowZoomIsRememberedAcrossStarts) {
    fs::create_directories(folder());
    // With the marker in place this is a later start, so the test is about zoom alone.
    std::ofstream(folder() / ".first-run-done") << "1";
    ASSERT_TRUE(start(quiet_config()));
    EXPECT_DOUBLE_EQ(shell.window("main")->zoom_level, 1.0);  // nothing saved yet
    // Two steps lead from 1.0 over 1.1 to 1.25. Each change is applied to the window and saved,
    // with no need to close it first.
    shell.activate_menu("zoom-in");
    shell.activate_menu("zoom-in");
    EXPECT_DOUBLE_EQ(shell.window("main")->zoom_level, 1.25);
    EXPECT_DOUBLE_EQ(load_main_zoom(folder()), 1.25);

    MemoryShell next;
    next.config_root = shell.config_root;
    next.local_data_root = shell.local_data_root;
    auto hooks = make_run_hooks(quiet_config());
    ASSERT_TRUE(hooks);
    ASSERT_TRUE(next.start(std::move(*hooks)));
    // The saved level is applied during the start, before any menu command.
    EXPECT_DOUBLE_EQ(next.window("main")->zoom_level, 1.25);
    // The reset is saved as well, so a further start would not return to 1.25.
    next.activate_menu("zoom-reset");
    EXPECT_DOUBLE_EQ(next.window("main")->zoom_level, 1.0);
    EXPECT_DOUBLE_EQ(load_main_zoom(folder()), 1.0);
}

// Labels and section names must match exactly, and an unknown one gives a null pointer, so callers
// have to check before using the result.
TEST(Config, LookUps) {
    const auto c = built_in_config();
    ASSERT_NE(find_window_definition(c, "main"), nullptr);
    EXPECT_EQ(find_window_definition(c, "MAIN"), nullptr);
    ASSERT_NE(plugin_section(c, "updater"), nullptr);
    EXPECT_EQ(plugin_section(c, "updater")->at("pubkey").get<std::string>().size(), 152u);
    EXPECT_EQ(plugin_section(c, "desktop-web")->size(), 1u);
    EXPECT_EQ(plugin_section(c, "nope"), nullptr);
}

}  // namespace
}  // namespace zv::app
