#pragma once
// The start-up sequence once the event loop is ready: the first-run decision,
// the main window with its policies, the menu and the update service.
#include <optional>

#include "app/config.hpp"
#include "navigation/hosts.hpp"
#include "platform/shell.hpp"
#include "url/url.hpp"

namespace zv::app {

inline constexpr std::string_view kFirstRunMarker = ".first-run-done";
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// The first-run address: the "desktop-web" section's "firstRun" when it is an
// https address inside the application, with every "utm_medium" pair replaced
// by one utm_medium=<operating system> pair at the end.
std::optional<url::Url> build_first_run_url(const ShellConfig& config, const navigation::HomeUrl& home);

// What setup needs from the rest of the shell.
struct SetupServices {
    bool updater_registered = false;
    // Starts the background update service (only called when registered).
    std::function<void(platform::Shell&)> start_update_service;
};

Result<void> setup_shell(platform::Shell& shell, const ShellConfig& config, const SetupServices& services);

}  // namespace zv::app
