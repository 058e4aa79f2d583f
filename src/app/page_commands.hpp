#pragma once
// What a browser gives a page and the shell has to supply itself: find in
// page, zoom and print. Their menu items come after the items of the Edit and
// View menus, and, like Reload and Home, they act on the main window.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace zv::app {

inline constexpr std::string_view FindCommandId = "find";
inline constexpr std::string_view FindNextCommandId = "find-next";
inline constexpr std::string_view FindPreviousCommandId = "find-previous";
inline constexpr std::string_view ZoomInCommandId = "zoom-in";
inline constexpr std::string_view ZoomOutCommandId = "zoom-out";
inline constexpr std::string_view ZoomResetCommandId = "zoom-reset";
inline constexpr std::string_view PrintCommandId = "print";

// Appends the find items to the menu titled "Edit" and the zoom and print
// items to "View"; the items already there keep their places.
void add_page_command_items(platform::MenuBar& bar);

// Carries out a page command on the main window. Zoom changes are saved in
// `config_folder` when there is one (a failed save is dropped: the zoom still
// applies for this run). Returns false for ids that are not page commands.
bool handle_page_command(platform::Shell& shell, std::string_view id,
                         const std::optional<std::filesystem::path>& config_folder);

}  // namespace zv::app
