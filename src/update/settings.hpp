#pragma once
// The "updater" configuration section, read into a typed record.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace zv::update {

enum class InstallMode { BasicUi, Quiet, Passive };

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // absolute URLs, serialised by the URL parser
    std::string pubkey;                  // Base64 of a minisign public-key file
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

// Reads the section: keys by their camelCase name or hyphenated alias, defaults
// for what is absent, unknown keys ignored. Fails on a missing "pubkey", an
// unknown install mode, a value of the wrong type or an endpoint that is not a URL.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& section);

// Refuses endpoints whose scheme is not exactly "https" unless insecure transport
// was explicitly allowed.
Result<void> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                    bool insecure_allowed);

// The start-up check: everything parse_updater_settings refuses, plus an
// insecure configured endpoint.
Result<void> validate_updater_settings(const nlohmann::ordered_json& section);

}  // namespace zv::update
