/*
 * Checks who may call which command, and with what limits. resolve_access takes a command key, a
 * window label, a web view label and the caller's origin, and gives either the grants that match
 * or a refusal; scope_of then turns those grants into allow and deny lists. The first tests hold
 * the built-in table to a list written out by hand, and a later one builds a small table to show
 * how denied, remote and web view grants behave. The last two cover the glob matching of labels
 * and the sorting of page addresses into local and remote.
 */
#include "bridge/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/os_info.hpp"

namespace zv::bridge {
namespace {

// The commands local pages of the main window may call, written out again
// here so that a change to the table shows up as a test failure.
const std::vector<std::string>& expected_keys() {
    // Built once on the first call and kept for the whole run, so each caller gets a reference to
    // the same vector. Callers rely on that when they take begin() and end() from separate calls.
    static const std::vector<std::string> keys = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
            {"app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "version", "shell_version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"http",
             {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
            {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"menu",
             {"append",
              "create_default",
              "get",
              "insert",
              "is_checked",
              "is_enabled",
              "items",
              "new",
              "popup",
              "prepend",
              "remove",
              "remove_at",
              "set_accelerator",
              "set_as_app_menu",
              "set_as_help_menu_for_nsapp",
              "set_as_window_menu",
              "set_as_windows_menu_for_nsapp",
              "set_checked",
              "set_enabled",
              "set_icon",
              "set_text",
              "text"}},
            {"opener", {"open_url"}},
            {"path",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
              "resolve_directory"}},
            {"resources", {"close"}},
            {"tray",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
              "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
              "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
            {"webview",
             {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"window",
             {"activity_name",
              "available_monitors",
              "current_monitor",
              "cursor_position",
              "get_all_windows",
              "inner_position",
              "inner_size",
              "internal_toggle_maximize",
              "is_always_on_top",
              "is_closable",
              "is_decorated",
              "is_enabled",
              "is_focused",
              "is_fullscreen",
              "is_maximizable",
              "is_maximized",
              "is_minimizable",
              "is_minimized",
              "is_resizable",
              "is_visible",
              "monitor_from_point",
              "outer_position",
              "outer_size",
              "primary_monitor",
              "scale_factor",
              "scene_identifier",
              "start_dragging",
              "theme",
              "title"}},
        };
        // Joins family and command into the form the table uses as its key: family path and
        // command join give plugin:path|join.
        std::vector<std::string> out;
        for (const auto& [family, commands] : families)
            for (const auto& c : commands) out.push_back("plugin:" + family + "|" + c);
        return out;
    }();
    return keys;
}

// These origins have their kind set by hand, so the access tests do not depend on classify_origin,
// which has its own test at the end.
const CallOrigin kLocal{CallOrigin::Kind::Local, "zorvane://localhost"};
const CallOrigin kRemote{CallOrigin::Kind::Remote, "https://app.zorvane.com/"};

// Collects the table's keys while checking each grant, then compares whole sets, so a key too many
// fails just as a missing one does. A key with an empty grant list would pass the inner loop
// unnoticed; the next test catches it by requiring a local call to return grants.
TEST(PermissionTable, HoldsExactlyTheGrantedKeysEachForLocalMainPages) {
    const auto& table = built_in_permissions();
    std::set<std::string> actual;
    for (const auto& [key, grants] : table.allowed) {
        actual.insert(key);
        for (const auto& g : grants) {
            EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << key;
            EXPECT_TRUE(g.webview_patterns.empty()) << key;
            EXPECT_EQ(g.context.kind, GrantContext::Kind::Local) << key;
        }
    }
    // Both iterators must come from one vector, which holds because expected_keys returns a
    // reference to its static. Returning by value would pair iterators of two different vectors.
    const std::set<std::string> expected(expected_keys().begin(), expected_keys().end());
    // The families add up to 8+4+5+5+22+1+8+1+12+4+29 = 99. A name written twice would vanish in
    // the set and show up here as a smaller number.
    EXPECT_EQ(expected.size(), 99u);
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    // Five fetch commands with two scopes each, plus one for open_url, make 11.
    EXPECT_EQ(table.scopes.size(), 11u);
}

// Each refusal changes one thing from the call that succeeds: the remote call keeps the main
// labels, and the popup call keeps the local origin. A failure therefore tells which of the two
// checks let the call through.
TEST(PermissionTable, EveryKeyIsRefusedRemotelyAndToPopupsAndAllowedLocallyInMain) {
    const auto& table = built_in_permissions();
    for (const auto& key : expected_keys()) {
        auto remote = resolve_access(table, key, "main", "main", kRemote);
        ASSERT_FALSE(remote) << key;
        EXPECT_EQ(remote.error().message, "Command " + key + " not allowed by ACL");

        auto popup = resolve_access(table, key, "signin-0", "signin-0", kLocal);
        ASSERT_FALSE(popup) << key;
        EXPECT_EQ(popup.error().message, "Command " + key + " not allowed by ACL");

        auto local = resolve_access(table, key, "main", "main", kLocal);
        ASSERT_TRUE(local) << key;
        // Success alone is not enough, since keys outside the table's care also succeed but with
        // no grants. A non-empty result shows that a grant really matched.
        EXPECT_FALSE(local->empty()) << key;
    }
}

TEST(PermissionTable, KeysOutsideTheTable) {
    const auto& table = built_in_permissions();
    // The program's own commands are not the table's business, from anywhere.
    EXPECT_TRUE(resolve_access(table, "quz_update_status", "signin-3", "signin-3", kRemote));
    // Success here means only that the table does not object. A key without the plugin: prefix
    // passes even when nobody knows the command, so finding out that it does not exist is left to
    // whoever runs it.
    EXPECT_TRUE(resolve_access(table, "no_such_command", "main", "main", kRemote));
    // The channel-data fetch is exempt, and comes with no grants.
    auto channel = resolve_access(table, kChannelDataFetch, "signin-0", "signin-0", kRemote);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->empty());
    // A state-changing window command, an unknown family, and the updater are refused
    // before any dispatch.
    for (const char* key : {"plugin:window|set_title", "plugin:nothing|x", "plugin:updater|check",
                            "plugin:window-state|save_window_state", "plugin:window|Title",
                            "plugin:", "plugin:window"}) {
        // The caller is the most favoured one, a local page in main, so only the key can cause the
        // refusal. Title differs from the granted title in case alone, and the last two keys have
        // no | at all, yet they are refused like any other plugin key.
        auto r = resolve_access(table, key, "main", "main", kLocal);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().message, std::string("Command ") + key + " not allowed by ACL");
    }
}

TEST(PermissionTable, FetchCommandsCarryTheUnionOfBothAllowLists) {
    const auto& table = built_in_permissions();
    // Expected scope in order, list A's four entries before list B's two. Vectors compare by
    // position, so scope_of must keep the order of the grants as well as their contents. Each
    // entry becomes a JSON object with the single member url.
    std::vector<nlohmann::json> six;
    for (auto p : kFetchAllowListA) six.push_back({{"url", p}});
    for (auto p : kFetchAllowListB) six.push_back({{"url", p}});
    for (const char* cmd :
         {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"}) {
        const std::string key = std::string("plugin:http|") + cmd;
        auto grants = resolve_access(table, key, "main", "main", kLocal);
        ASSERT_TRUE(grants);
        // ASSERT, because the scope below is the union of exactly these two grants, one for each
        // list.
        ASSERT_EQ(grants->size(), 2u) << key;
        auto scope = scope_of(table, "http", *grants);
        EXPECT_EQ(scope.allow, six) << key;
        EXPECT_TRUE(scope.deny.empty());
    }
    // Scope ids: first grants 1-5, second 7-11, in command order.
    const auto& fetch = table.allowed.at("plugin:http|fetch");
    // With open_url holding 6 between the two runs, fetch starts each run at 1 and 7, and
    // fetch_cancel_body ends the second at 7 + 4 = 11. Adding or reordering scoped commands shifts
    // these numbers.
    EXPECT_EQ(fetch[0].scope_id, 1u);
    EXPECT_EQ(fetch[1].scope_id, 7u);
    EXPECT_EQ(table.allowed.at("plugin:http|fetch_cancel_body")[1].scope_id, 11u);
    EXPECT_EQ(table.allowed.at("plugin:opener|open_url")[0].scope_id, 6u);
    EXPECT_EQ(kFetchAllowListA.size(), 4u);
    EXPECT_EQ(kFetchAllowListB.size(), 2u);
    // https, one exact host, any path; the hosted application's own host is in neither.
    for (const auto* list : {&kFetchAllowListA, &kFetchAllowListB}) {
        for (auto p : *list) {
            EXPECT_TRUE(p.starts_with("https://") && p.ends_with("/*")) << p;
            EXPECT_EQ(p.substr(8, p.size() - 10).find_first_of("*/:?#"), std::string_view::npos)
                << p;
            EXPECT_EQ(p.find("zorvane"), std::string_view::npos) << p;
        }
    }
}

TEST(PermissionTable, OpenUrlScope) {
    const auto& table = built_in_permissions();
    auto grants = resolve_access(table, "plugin:opener|open_url", "main", "main", kLocal);
    ASSERT_TRUE(grants);
    auto scope = scope_of(table, "opener", *grants);
    // The extra parentheses around the expected vector keep the preprocessor from splitting the
    // macro's arguments at its commas.
    EXPECT_EQ(scope.allow,
              (std::vector<nlohmann::json>{{{"url", "https://*"}}, {{"url", "mailto:*"}}}));
}

TEST(PermissionTable, DeniedGrantsWinAndRemoteGrantsNeedTheirPattern) {
    PermissionTable table;
    // No scope id, window main, no web view patterns and a default context. The default counts as
    // local, as the view-* grant below shows by matching a local page with the same empty context.
    CommandGrant local_main{std::nullopt, {"main"}, {}, {}};
    CommandGrant remote{
        std::nullopt, {"*"}, {}, {GrantContext::Kind::Remote, "https://good.test/*"}};
    table.allowed["plugin:a|b"] = {local_main, remote};
    // Window x does not fit main, so only the remote grant can answer. Its window pattern * takes
    // any label, which leaves the address to decide: good.test/page fits the pattern,
    // evil.test/page does not.
    EXPECT_TRUE(resolve_access(table, "plugin:a|b", "x", "x",
                               {CallOrigin::Kind::Remote, "https://good.test/page"}));
    EXPECT_FALSE(resolve_access(table, "plugin:a|b", "x", "x",
                                {CallOrigin::Kind::Remote, "https://evil.test/page"}));
    // A remote grant never matches a local page.
    EXPECT_FALSE(resolve_access(table, "plugin:a|b", "x", "x", kLocal));
    // Web view patterns are an alternative to window patterns.
    table.allowed["plugin:a|c"] = {CommandGrant{std::nullopt, {"main"}, {"view-*"}, {}}};
    // Window other fails the pattern main, but web view view-1 fits view-*, and one of the two is
    // enough.
    EXPECT_TRUE(resolve_access(table, "plugin:a|c", "other", "view-1", kLocal));

    // The same grant is now both allowed and denied. The allowed entry stays in place, so the
    // refusal below can only come from the denied one being given priority.
    table.denied["plugin:a|b"] = {local_main};
    auto denied = resolve_access(table, "plugin:a|b", "main", "main", kLocal);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message, "Command plugin:a|b not allowed by ACL");
}

// A pattern must cover the whole text and respects case. A star may stand for nothing, so signin-*
// takes signin- itself, while *-1 fails on signin-10 because the 0 is left over. For a*b*c the
// text may hold more than one b, as in aXbYbZc, as long as it ends in c. A bracket that is never
// closed is an ordinary character.
TEST(Glob, WindowPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "signin-0", true},
        {"signin-*", "signin-0", true},
        {"signin-*", "signin-", true},
        {"signin-*", "xsignin-0", false},
        {"sign?n-0", "signin-0", true},
        {"s*n*0", "signin-0", true},
        {"*-1", "signin-10", false},
        {"[ms]ain", "main", true},
        {"[!m]ain", "main", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[", "[", true},
        {"a[", "a[", true},
        {"**", "anything", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Origin, LocalContentAgainstEverythingElse) {
    struct Case {
        const char* url;
        bool local;
    };
    // The host must match as a whole: a longer name that merely starts or ends with
    // zorvane.localhost stays remote. On Windows the http and https forms count as local and a
    // port does not change that, but ftp with the same host is refused there too. Text that is no
    // address at all, or empty, is simply not local.
    const Case cases[] = {
        {"zorvane://localhost", true},
        {"zorvane://localhost/index.html", true},
        // The form Windows' engine serves local content in counts there only.
        {"http://zorvane.localhost/", kOsName == "windows"},
        {"https://zorvane.localhost/x", kOsName == "windows"},
        {"https://zorvane.localhost:8080/x", kOsName == "windows"},
        {"https://app.zorvane.com/", false},
        {"http://localhost/", false},
        {"https://zorvane.localhost.evil.test/", false},
        {"https://evil.zorvane.localhost/", false},
        {"zorvane://evil.test/", false},
        {"ftp://zorvane.localhost/", false},
        {"ipc://localhost/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto o = classify_origin(c.url);
        EXPECT_EQ(o.is_local(), c.local) << c.url;
        // The address is kept exactly as given, even when it cannot be parsed.
        EXPECT_EQ(o.url, c.url);
    }
}

}  // namespace
}  // namespace zv::bridge
