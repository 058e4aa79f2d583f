/*
 * Brings the shell up in a fixed order: the main window's definition is adjusted, its policies are
 * attached, the window is created, and the menu and update service follow. The home address, taken
 * from the configured window address, decides how much is wired: without one, the new-window,
 * permission and page-command parts are left out. Files in the configuration folder carry the
 * state between starts, and a folder that cannot be found costs only what depends on it.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <fstream>
#include <system_error>

#include "app/menu.hpp"
#include "app/page_commands.hpp"
#include "app/zoom.hpp"
#include "navigation/link_routing.hpp"
#include "navigation/main_policy.hpp"
#include "navigation/window_labels.hpp"
#include "navigation/new_window.hpp"
#include "support/atomic_file.hpp"
#include "support/os_info.hpp"
#include "support/private_folder.hpp"
#include "url/form_urlencoded.hpp"

namespace zv::app {

namespace {

// A test that cannot be made counts as a missing file.
bool file_exists(const std::filesystem::path& p) {
    // The error_code overload reports a failed test as false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

void report_permission_file(const Error& error) {
    std::fprintf(stderr, "permissions: %s\n", error.message.c_str());
    std::fflush(stderr);
}

// The answers the user gave before; a bad file is reported and left alone.
std::shared_ptr<navigation::PermissionMemory> open_permission_memory(
    const Result<std::filesystem::path>& config_folder) {
    // Without a folder there is no file to read, so the session starts with a default memory.
    if (!config_folder) return std::make_shared<navigation::PermissionMemory>();
    auto [memory, problem] =
        navigation::PermissionMemory::open(*config_folder / navigation::kPermissionMemoryFile);
    // A problem does not end the start: the memory that open returned with it is used all the
    // same.
    if (problem) report_permission_file(*problem);
    return std::make_shared<navigation::PermissionMemory>(std::move(memory));
}

// Failure is ignored: with neither marker nor state file, the next start simply counts as the
// first again.
void write_marker(const std::filesystem::path& folder) {
    if (!support::make_private_folder(folder)) return;
    (void)support::write_file_atomic(folder / kFirstRunMarker, "1", {.mode = 0600});
}

}  // namespace

std::optional<url::Url> build_first_run_url(const ShellConfig& config, const navigation::HomeUrl& home) {
    const auto* section = plugin_section(config, "desktop-web");
    if (!section || !section->is_object()) return std::nullopt;
    auto it = section->find("firstRun");
    if (it == section->end() || !it->is_string()) return std::nullopt;
    auto parsed = url::Url::parse(it->get<std::string>());
    if (!parsed || parsed->scheme() != "https") return std::nullopt;
    if (!navigation::is_internal_url(*parsed, home)) return std::nullopt;

    // The other pairs keep their order: "a=1&utm_medium=x&b=2" becomes a=1, b=2, then utm_medium
    // with kOsName. An address without a query gets just that last pair.
    url::FormPairs kept;
    if (parsed->query())
        for (auto& pair : url::form_urlencoded_parse(*parsed->query()))
            if (pair.first != "utm_medium") kept.push_back(std::move(pair));
    kept.emplace_back("utm_medium", std::string(kOsName));
    parsed->set_query_raw(url::form_urlencoded_serialize(kept));
    return std::move(*parsed);
}

// A missing "main" definition, or a failure to create the window or to build or install the menu,
// ends setup with an error. Trouble with the folder, marker, saved answers or zoom does not.
Result<void> setup_shell(platform::Shell& shell, const ShellConfig& config, const SetupServices& services) {
    const std::string& product_name = config.product_name;

    const auto* definition = find_window_definition(config, navigation::MainWindowLabel);
    if (!definition)
        return fail("the shell configuration declares no window labelled \"main\"");
    // A copy, because the flag and address changed below must not alter the caller's
    // configuration.
    platform::WindowDefinition main = *definition;

    auto config_folder = shell.config_dir(config.identifier);
    // The user's alone, as the data folder: made so at every start.
    if (config_folder) (void)support::make_private_folder(*config_folder);
    // Once a window state file exists, the configured maximized flag no longer applies.
    if (main.maximized && config_folder && file_exists(*config_folder / kWindowStateFile)) main.maximized = false;

    // Taken before the first-run address can replace main.url, so the policies stay tied to the
    // configured address.
    const navigation::HomeUrl home = navigation::home_url_from(main.url);

    if (home && config_folder) {
        const bool had_state = file_exists(*config_folder / kWindowStateFile);
        const bool had_marker = file_exists(*config_folder / kFirstRunMarker);
        // Either file proves an earlier start. With a state file but no marker, the configured
        // address stays and the marker is still written, so deleting the state file later does not
        // bring the first-run address back.
        if (!had_state && !had_marker) {
            if (auto first = build_first_run_url(config, home)) main.url = first->href();
        }
        if (!file_exists(*config_folder / kFirstRunMarker)) write_marker(*config_folder);
    }

    platform::WindowSettings settings;
    settings.definition = std::move(main);
    settings.on_navigation = navigation::make_main_navigation_callback(shell, home);
    // Captures home by value, since the callback outlives this function's locals.
    settings.may_navigate = [home](const url::Url& url) {
        return navigation::main_may_navigate(url, home);
    };
    settings.follows_page_title = true;
    settings.close_asks_page = true;
    if (home) {
        settings.on_new_window = navigation::make_main_new_window_callback(shell, home);
        settings.opens_on_desktop = [home](const url::Url& url) {
            return navigation::new_window_destination(url, home) ==
                   navigation::NewWindowDestination::Desktop;
        };
        // Both permission callbacks share this one memory, and their shared pointers keep it alive
        // after setup returns.
        auto memory = open_permission_memory(config_folder);
        navigation::share_notification_origins(shell, *memory);
        settings.on_permission = navigation::make_main_permission_callback(shell, home, memory);
        settings.on_permission_answered =
            navigation::make_permission_answered_callback(shell, memory, report_permission_file);
        if (auto script = navigation::LinkRoutingScript(home)) settings.init_scripts.push_back(std::move(*script));
    }
    // The settings are moved away here, so every policy and script has to be in place before this
    // call.
    auto created = shell.create_window(std::move(settings));
    if (!created) return std::unexpected(created.error());
    // A missing or unusable file gives the default: a saved 5.0 lies above kMaxZoom, so the window
    // gets 1.0.
    if (config_folder) (*created)->set_zoom(load_main_zoom(*config_folder));

    auto menu = build_app_menu(product_name, home.has_value());
    if (!menu) return std::unexpected(menu.error());
    // The page commands need the handler, which exists only with a home address.
    if (home) add_page_command_items(*menu);
    if (auto installed = shell.set_app_menu(std::move(*menu)); !installed) return installed;
    if (home)
        shell.on_menu_command(make_menu_command_handler(
            shell, *home, config_folder ? std::optional(*config_folder) : std::nullopt));

    // Reached only when window and menu are in place. The second test matters because calling an
    // empty std::function throws.
    if (services.updater_registered && services.start_update_service) services.start_update_service(shell);
    return {};
}

}  // namespace zv::app
