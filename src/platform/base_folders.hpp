#pragma once
// The XDG base directory variables as the base directory rules read them:
// every path in them must be absolute, and a relative one is invalid and
// ignored (so the default applies), never taken from the working folder.
#include <optional>
#include <string>
#include <string_view>

namespace zv::platform {

// The variables the rules define: one folder each, or a colon-separated list.
inline constexpr std::string_view kBaseFolderVariables[] = {
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
inline constexpr std::string_view kBaseFolderListVariables[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

// What of `value` counts: the value itself when it is an absolute path, for a
// list its absolute entries; nothing (the variable is as good as unset) when
// no absolute path is left.
std::optional<std::string> usable_base_folder(std::string_view value);
std::optional<std::string> usable_base_folder_list(std::string_view value);

}  // namespace zv::platform
