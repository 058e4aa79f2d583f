#pragma once
// The user's answers to the permission prompts the shell shows, per origin,
// kept across restarts in a file of the configuration folder, as a browser
// keeps them. Only the kinds a browser remembers are kept (notifications);
// the others are asked each time.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "support/error.hpp"

namespace zv::navigation {

inline constexpr const char* kPermissionMemoryFile = ".permissions.json";

// Whether the user's answer for `kind` is kept for the origin.
bool is_remembered_kind(platform::PermissionKind kind);

// origin ("https://app.zorvane.com") -> allowed, per kind name ("notifications").
using PermissionAnswers =
    std::map<std::string, std::map<std::string, bool, std::less<>>, std::less<>>;

// The file's text: {"notifications": {"<origin>": "allow" | "deny", ...}}.
// Members this reader does not know are an error: a later version's file is
// left as it is rather than rewritten without them.
Result<PermissionAnswers> parse_permission_answers(std::string_view text);
std::string serialize_permission_answers(const PermissionAnswers& answers);

class PermissionMemory {
  public:
    // A memory that is not kept anywhere (no configuration folder).
    PermissionMemory() = default;
    // Reads the file at `path`; a missing file is an empty memory. A file that
    // cannot be read or parsed gives the error, and the file is never written
    // over: answers given meanwhile hold for the session only.
    static std::pair<PermissionMemory, std::optional<Error>> open(std::filesystem::path path);

    std::optional<bool> recall(std::string_view origin, platform::PermissionKind kind) const;
    // Keeps the answer (kinds that are remembered only) and replaces the file
    // atomically, readable by the user alone.
    Result<void> remember(std::string_view origin, platform::PermissionKind kind, bool allowed);
    // The origins with the answer `allowed` for `kind`.
    std::vector<std::string> origins(platform::PermissionKind kind, bool allowed) const;

  private:
    std::optional<std::filesystem::path> path_;  // absent: not written
    PermissionAnswers answers_;
};

}  // namespace zv::navigation
