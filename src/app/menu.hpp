#pragma once
// The application menu: the window shell's standard items plus the shell's own
// Reload and Home commands, which always act on the main window.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/menu_titles.hpp"
#include "platform/shell.hpp"
#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::app {

inline constexpr std::string_view ReloadCommandId = "reload";
inline constexpr std::string_view HomeCommandId = "home";
inline constexpr std::string_view ReloadScript = "window.location.reload()";

// The four menus: the product menu (titled `product_name`), Edit, View and
// Window, each opened by its first letter. Home and Reload appear in View only
// when there is a home address.
Result<platform::MenuBar> build_app_menu(std::string_view product_name, bool has_home_url);

// Carries out the Home and Reload commands on the main window, whichever
// window's menu or shortcut was used; other ids are the window shell's own.
void handle_menu_command(platform::Shell& shell, const std::string& id, const url::Url& home_url);

// The handler to register with the shell, holding its own copy of the home
// address. It also carries out the page commands (find, zoom, print), saving
// the zoom in `config_folder` when there is one.
std::function<void(const std::string&)> make_menu_command_handler(
    platform::Shell& shell, url::Url home_url,
    std::optional<std::filesystem::path> config_folder = std::nullopt);

}  // namespace zv::app
