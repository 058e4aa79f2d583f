#pragma once
// The built-in configuration record: identity, window definitions and the
// per-component settings. Built once at start and never changed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/window_definition.hpp"

namespace zv::app {

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowDefinition> windows;
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // component name -> settings
};

// The record this program ships with.
ShellConfig built_in_config();

// The record the running shell was started with (set once by run_shell).
const ShellConfig& shell_config();
void install_shell_config(ShellConfig config);

const platform::WindowDefinition* find_window_definition(const ShellConfig& config,
                                                         std::string_view label);
const nlohmann::ordered_json* plugin_section(const ShellConfig& config, std::string_view name);

// Constants of the deployment.
inline constexpr std::string_view kHomeAddress = "https://app.zorvane.com/";
inline constexpr std::string_view kFirstRunAddress =
    "https://app.zorvane.com/login?utm_source=desktop&utm_campaign=zorvane-desktop";
inline constexpr std::string_view kUpdateFeed =
    "https://zorvane.blob.core.windows.net/zorvane-desktop/latest.json";
// The release signing key (minisign). Its secret half never enters this repository.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTk4NEU3ODkxQTFCQkJGNwpSV1QzdXhzYWllZUVtUmo0"
    "dW83MHN0KzhmZWFjWFlLTTJTNGpmbDRYUUxyb09OeEMrMU9hR3pudgo=";

}  // namespace zv::app
