/*
 * Fills in the built-in configuration and keeps the one record the process runs on. Whichever of
 * install_shell_config and shell_config is called first settles that record for good, so a
 * different configuration has to be installed before anything reads it. The two lookups work on
 * the record they are given and return pointers into it, which are valid only as long as that
 * record is.
 */
#include "app/config.hpp"

#include "navigation/window_labels.hpp"
#include "zv_version.hpp"

#include <memory>
#include <mutex>

namespace zv::app {

ShellConfig built_in_config() {
    ShellConfig c;
    c.product_name = "Zorvane";
    c.version = std::string(kVersion);
    c.identifier = "com.zorvane.desktop";

    platform::WindowDefinition main;
    main.label = std::string(navigation::MainWindowLabel);
    main.create = false;
    main.url = std::string(kHomeAddress);
    main.title = "Zorvane";
    main.width = 1440;
    main.height = 900;
    main.min_width = 1000;
    main.min_height = 640;
    main.drag_drop_enabled = false;
    main.background_color = platform::Rgba{255, 255, 255, 255};
    c.windows.push_back(std::move(main));

    c.plugins["desktop-web"] = {{"firstRun", std::string(kFirstRunAddress)}};
    c.plugins["updater"] = {
        {"endpoints", {std::string(kUpdateFeed)}},
        {"pubkey", std::string(kUpdatePublicKey)},
        {"windows", {{"installMode", "passive"}}},
    };
    return c;
}

namespace {
std::once_flag g_once;
std::unique_ptr<const ShellConfig> g_config;
}  // namespace

void install_shell_config(ShellConfig config) {
    // A second call does nothing and drops its argument. call_once also makes concurrent first
    // calls wait until the record is in place.
    std::call_once(g_once, [&] { g_config = std::make_unique<const ShellConfig>(std::move(config)); });
}

const ShellConfig& shell_config() {
    install_shell_config(built_in_config());  // no-op once a record is installed
    return *g_config;
}

const platform::WindowDefinition* find_window_definition(const ShellConfig& config,
                                                         std::string_view label) {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

// Null means either that the settings are not an object or that the name is absent, so check
// before dereferencing.
const nlohmann::ordered_json* plugin_section(const ShellConfig& config, std::string_view name) {
    if (!config.plugins.is_object()) return nullptr;
    auto it = config.plugins.find(std::string(name));
    return it == config.plugins.end() ? nullptr : &*it;
}

}  // namespace zv::app
