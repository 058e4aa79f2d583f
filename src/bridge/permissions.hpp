#pragma once
// Which command a page may call, from which origin and window, with which
// scope data. The table is fixed at start and read-only afterwards.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/commands.hpp"
#include "support/os_info.hpp"

namespace zv::bridge {

struct GrantContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url_pattern;  // Remote: URL Pattern the page's URL must match
};

struct CommandGrant {
    std::optional<std::uint64_t> scope_id;
    std::vector<std::string> window_patterns;   // globs over the window label
    std::vector<std::string> webview_patterns;  // globs over the web view label
    GrantContext context;
};

struct ScopeSet {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

struct PermissionTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    std::map<std::uint64_t, ScopeSet> scopes;
    std::map<std::string, ScopeSet, std::less<>> global_scopes;  // family -> scope
};

// The reserved command that hands channel data to a page; exempt from the table.
inline constexpr std::string_view kChannelDataFetch = "plugin:__ZORVANE_CHANNEL__|fetch";

// The fetch targets the HTTP family may reach (each {"url": pattern}).
extern const std::vector<std::string_view> kFetchAllowListA;
extern const std::vector<std::string_view> kFetchAllowListB;
extern const std::vector<std::string_view> kOpenAllowList;

// The table this program ships with: 99 keys, every grant for local pages of
// the window "main".
const PermissionTable& built_in_permissions();

// Shell-style glob: "*" any run, "?" one character, "[a-z]" / "[!x]" classes.
bool glob_match(std::string_view pattern, std::string_view text);

// Where this platform serves local content from: Windows' engine serves it
// as http(s)://<scheme>.localhost, so only there does that name stand for the
// shell. Elsewhere anything listening on loopback could answer for it.
inline constexpr bool kLocalWebForm = kOsName == "windows";

// Local when the URL is the shell's own local content (<scheme>://localhost
// for a registered local-content scheme, and where kLocalWebForm holds
// http(s)://<scheme>.localhost).
CallOrigin classify_origin(std::string_view page_url);

// The grants that let the call through (possibly empty for the channel-data
// fetch), or the refusal "Command {} not allowed by ACL".
Result<std::vector<const CommandGrant*>> resolve_access(const PermissionTable& table,
                                                        std::string_view command_key,
                                                        std::string_view window_label,
                                                        std::string_view webview_label,
                                                        const CallOrigin& origin);

// The scope values named by `grants`, in grant order, then the family's global scope.
CallScope scope_of(const PermissionTable& table, std::string_view family,
                   const std::vector<const CommandGrant*>& grants);

}  // namespace zv::bridge
