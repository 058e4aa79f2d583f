/*
 * Settles whether a page may run a command and which scope entries travel with the call.
 * classify_origin turns the page's address into a local or remote origin, resolve_access checks
 * the command key, labels and origin against a PermissionTable, and scope_of gathers the scope
 * entries of the grants that matched. The grants are handed on as pointers into the table, so the
 * table must outlive them and stay unchanged while they are in use. The built-in table meets this
 * by being built once, on first use, and then exposed only as const.
 */
#include "bridge/permissions.hpp"

#include <array>

#include "navigation/hosts.hpp"
#include "navigation/window_labels.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace zv::bridge {

// The maker's other hosted applications and database projects that local
// pages may reach through the HTTP fetch family.
const std::vector<std::string_view> kFetchAllowListA = {
    "https://app.quillnote.com/*",
    "https://app.tallyforge.com/*",
    "https://qzvkpmbrxtlnwhdy.supabase.co/*",
    "https://hmrjxwfpqbtsnvkc.supabase.co/*",
};
const std::vector<std::string_view> kFetchAllowListB = {
    "https://app.cadencehq.com/*",
    "https://app.pipelinely.com/*",
};
const std::vector<std::string_view> kOpenAllowList = {"https://*", "mailto:*"};

namespace {

// Local-content schemes the shell registers; pages of <name>://localhost (and,
// where kLocalWebForm holds, http(s)://<name>.localhost) are its own.
constexpr std::array<std::string_view, 1> kLocalSchemes = {navigation::LocalContentScheme};

struct FamilyCommands {
    std::string_view family;
    std::vector<std::string_view> commands;
};

// Order matters only for the scope ids of the HTTP family, below.
const std::vector<FamilyCommands>& granted_commands() {
    static const std::vector<FamilyCommands> list = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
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
    return list;
}

// The web view list is empty and so matches nothing, which leaves the window label to decide: a
// local page in any web view of the main window is covered. The fields are filled by position, and
// the two pattern lists have the same type, so swapping them in CommandGrant would still compile
// and change what is granted.
CommandGrant main_window_grant(std::optional<std::uint64_t> scope) {
    return CommandGrant{scope,
                        {std::string(navigation::MainWindowLabel)},
                        {},
                        GrantContext{GrantContext::Kind::Local, {}}};
}

ScopeSet url_scope(const std::vector<std::string_view>& patterns) {
    ScopeSet set;
    for (auto p : patterns) set.allow.push_back(nlohmann::json{{"url", p}});
    return set;
}

// For example, "window" and "title" give "plugin:window|title". resolve_access looks up this exact
// spelling, and its test for the "plugin:" prefix decides whether the table is consulted at all.
std::string key_of(std::string_view family, std::string_view command) {
    std::string key = "plugin:";
    key += family;
    key += '|';
    key += command;
    return key;
}

// 93 keys without a scope, 5 for http and 1 for opener make the 99 keys the header promises. The
// denied and global_scopes maps stay empty here.
PermissionTable build_table() {
    PermissionTable table;
    for (const auto& fc : granted_commands())
        for (auto c : fc.commands)
            table.allowed[key_of(fc.family, c)].push_back(main_window_grant({}));

    // The HTTP family: each command twice, with allow-list A (ids 1-5) and B (7-11).
    constexpr std::array<std::string_view, 5> kHttp = {"fetch", "fetch_cancel", "fetch_send",
                                                       "fetch_read_body", "fetch_cancel_body"};
    // For i = 0 the ids are 1 and 7, for i = 4 they are 5 and 11, which leaves 6 free for the
    // opener. A sixth command would take 1 + 5 = 6, and the opener's assignment below would then
    // replace its list with the far wider one.
    for (std::uint64_t i = 0; i < kHttp.size(); ++i) {
        table.scopes[1 + i] = url_scope(kFetchAllowListA);
        table.scopes[7 + i] = url_scope(kFetchAllowListB);
        auto& grants = table.allowed[key_of("http", kHttp[i])];
        // Both grants have the same window and context, so they match together, and scope_of joins
        // their lists: a permitted call carries the four patterns of A followed by the two of B.
        grants.push_back(main_window_grant(1 + i));
        grants.push_back(main_window_grant(7 + i));
    }

    table.scopes[6] = url_scope(kOpenAllowList);
    table.allowed[key_of("opener", "open_url")].push_back(main_window_grant(6));
    return table;
}

// Folds only A to Z, whatever the locale ('A' is 65, plus 32 gives 'a', 97); other bytes must be
// equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A remote grant never covers a local page, even when its pattern would fit that page's address. A
// pattern that cannot be compiled matches nothing.
bool context_matches(const GrantContext& context, const CallOrigin& origin) {
    if (context.kind == GrantContext::Kind::Local) return origin.is_local();
    if (origin.is_local()) return false;
    auto pattern = url::UrlPattern::create(context.url_pattern);
    return pattern && pattern->test(origin.url);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (glob_match(p, label)) return true;
    return false;
}

// The context must match, and then either label is enough. A grant with both lists empty matches
// no call.
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, const CallOrigin& origin) {
    return context_matches(grant.context, origin) &&
           (any_glob(grant.webview_patterns, webview_label) ||
            any_glob(grant.window_patterns, window_label));
}

// "[...]" at pattern[i]; sets `matched` and returns the index after "]", or
// nothing when the class is not closed (then "[" is literal).
std::optional<std::size_t> match_class(std::string_view p, std::size_t i, char c, bool& matched) {
    std::size_t j = i + 1;
    bool negate = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    bool first = true;
    // A "]" directly after the opening, or after the negation sign, is a member rather than the
    // end: "[]a]" matches "]" or "a".
    while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        char lo = p[j];
        char hi = lo;
        // In "[a-c]" this reads lo = 'a' and hi = 'c' and moves j onto the 'c'. A "-" just before
        // the closing "]" is an ordinary member, so "[a-]" matches "a" or "-". A reversed range
        // such as "z-a" holds nothing.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            hi = p[j + 2];
            j += 2;
        }
        if (lo <= c && c <= hi) hit = true;
        ++j;
    }
    if (j >= p.size()) return std::nullopt;
    // For "[!x]" against 'a', hit is false and negate is true, so the class matches.
    matched = hit != negate;
    return j + 1;
}

}  // namespace

const PermissionTable& built_in_permissions() {
    static const PermissionTable table = build_table();
    return table;
}

// The whole text must match, case included, and "?" takes one byte. With "ma*n" and "main", the
// star first stands for nothing, 'n' fails against 'i', the star then takes the 'i', and 'n'
// matches the last letter.
bool glob_match(std::string_view p, std::string_view t) {
    // Iterative matcher with one backtrack point for the last "*".
    std::size_t pi = 0, ti = 0;
    std::optional<std::size_t> star_p, star_t;
    while (ti < t.size()) {
        if (pi < p.size()) {
            const char pc = p[pi];
            if (pc == '*') {
                star_p = ++pi;
                star_t = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (pc == '[') {
                bool matched = false;
                // A closed class that does not match falls through to the backtracking below; only
                // an unclosed one is compared as a literal "[".
                if (auto next = match_class(p, pi, t[ti], matched)) {
                    if (matched) {
                        pi = *next;
                        ++ti;
                        continue;
                    }
                } else if (t[ti] == '[') {
                    ++pi;
                    ++ti;
                    continue;
                }
            } else if (pc == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        // Reached on a mismatch or when the pattern has run out with text left. The latest star
        // takes one more character and matching resumes after it. Earlier stars need no retry,
        // since the latest one can absorb whatever they would have taken, and this avoids
        // exponential backtracking.
        if (!star_p) return false;
        pi = *star_p;
        ti = ++*star_t;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

namespace {
// An address that does not parse counts as remote, so grants for local pages do not apply to it.
CallOrigin::Kind parse_and_classify(std::string_view page_url) {
    auto parsed = url::Url::parse(page_url);
    if (!parsed) return CallOrigin::Kind::Remote;
    const std::string_view scheme = parsed->scheme();
    const std::string host = parsed->hostname();
    CallOrigin::Kind kind = CallOrigin::Kind::Remote;
    for (auto local : kLocalSchemes) {
        const bool own_scheme = scheme == local && host == "localhost";
        const bool web_form = kLocalWebForm && (scheme == "http" || scheme == "https") &&
                              ascii_iequals(host, std::string(local) + ".localhost");
        if (own_scheme || web_form) kind = CallOrigin::Kind::Local;
    }
    return kind;
}
}  // namespace

CallOrigin classify_origin(std::string_view page_url) {
    // A page calls again and again from one address: the last answer is kept
    // (per thread), so the address is parsed once rather than on every call.
    thread_local std::string last_url;
    thread_local CallOrigin::Kind last_kind = CallOrigin::Kind::Remote;
    // An empty address is classified afresh each time, so the initial empty last_url is never
    // taken for a remembered answer.
    if (page_url.empty() || page_url != last_url) {
        last_kind = parse_and_classify(page_url);
        last_url.assign(page_url);
    }
    return CallOrigin{last_kind, std::string(page_url)};
}

Result<std::vector<const CommandGrant*>> resolve_access(const PermissionTable& table,
                                                        std::string_view command_key,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallOrigin& origin) {
    std::vector<const CommandGrant*> grants;
    // Here an empty list means success without any scope, so callers must tell a refusal by the
    // error and not by emptiness.
    if (!command_key.starts_with("plugin:")) return grants;  // the program's own commands

    const auto refused = [&] {
        return fail("Command " + std::string(command_key) + " not allowed by ACL");
    };
    // Denials come first, so one that matches wins over any number of grants. It also applies to
    // the channel-data fetch, whose exemption comes only at the end.
    if (auto it = table.denied.find(command_key); it != table.denied.end()) {
        for (const auto& g : it->second)
            if (grant_matches(g, window_label, webview_label, origin)) return refused();
    }
    if (auto it = table.allowed.find(command_key); it != table.allowed.end()) {
        // Every matching grant is kept, not just the first, because each may name a different
        // scope.
        for (const auto& g : it->second)
            if (grant_matches(g, window_label, webview_label, origin)) grants.push_back(&g);
    }
    // A key absent from the table ends here too: "plugin:window|close" is not granted, so the
    // built-in table refuses it.
    if (grants.empty() && command_key != kChannelDataFetch) return refused();
    return grants;
}

CallScope scope_of(const PermissionTable& table, std::string_view family,
                   const std::vector<const CommandGrant*>& grants) {
    CallScope scope;
    const auto add = [&scope](const ScopeSet& set) {
        scope.allow.insert(scope.allow.end(), set.allow.begin(), set.allow.end());
        scope.deny.insert(scope.deny.end(), set.deny.begin(), set.deny.end());
    };
    for (const auto* g : grants) {
        // A grant without a scope id, or with an id the table does not hold, adds nothing. If
        // nothing adds an allow entry, the scope permits no URL under url_in_scope's rule.
        if (!g->scope_id) continue;
        if (auto it = table.scopes.find(*g->scope_id); it != table.scopes.end()) add(it->second);
    }
    // The family's global scope is added even when the grant list is empty; entries that occur
    // twice are kept twice.
    if (auto it = table.global_scopes.find(family); it != table.global_scopes.end())
        add(it->second);
    return scope;
}

}  // namespace zv::bridge
