/*
 * Turns the updater's JSON section into an UpdaterSettings record and checks endpoint schemes.
 * Parsing stops at the first bad value and returns its error, so a caller gets either a whole
 * record or none. The scheme rule is kept apart from parsing: parse_updater_settings accepts an
 * "http" endpoint, and validate_updater_settings adds the refusal by running both steps in turn.
 */
#include "update/settings.hpp"

#include "update/messages.hpp"
#include "url/url.hpp"

namespace zv::update {
namespace {

using Json = nlohmann::ordered_json;

// The value under `name`, or under its hyphenated alias when `name` is absent.
const Json* member(const Json& section, const char* name, const char* alias = nullptr) {
    // A key that is present wins even when its value is null, and the readers treat null as
    // absent. So {"allowDowngrades": null, "allow-downgrades": true} reads as false. The returned
    // pointer refers into `section` and must not outlive it.
    if (auto it = section.find(name); it != section.end()) return &*it;
    if (alias) {
        if (auto it = section.find(alias); it != section.end()) return &*it;
    }
    return nullptr;
}

Error wrong_type(const char* name, const char* expected) {
    return Error{std::string("invalid type for `") + name +
                 "` in the updater configuration: " + "expected " + expected};
}

Result<bool> read_bool(const Json& section, const char* name, const char* alias) {
    const Json* v = member(section, name, alias);
    if (!v || v->is_null()) return false;
    // No conversion takes place: 1 or "true" is refused. The error gives the camelCase name even
    // when the value came from the alias.
    if (!v->is_boolean()) return std::unexpected(wrong_type(name, "a boolean"));
    return v->get<bool>();
}

Result<std::vector<std::string>> read_strings(const Json& value, const char* name) {
    if (!value.is_array()) return std::unexpected(wrong_type(name, "a list of strings"));
    std::vector<std::string> out;
    // One item that is not a string fails the whole list; an empty array is accepted and gives an
    // empty list.
    for (const auto& item : value) {
        if (!item.is_string()) return std::unexpected(wrong_type(name, "a list of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& section) {
    if (!section.is_object()) return fail("invalid updater configuration: expected an object");
    UpdaterSettings s;

    // An absent or null list is no error here and leaves `endpoints` empty. Each entry is stored
    // as the parser's serialised form, not as the text that was configured.
    if (const Json* v = member(section, "endpoints"); v && !v->is_null()) {
        auto texts = read_strings(*v, "endpoints");
        if (!texts) return std::unexpected(texts.error());
        for (const auto& text : *texts) {
            auto parsed = url::Url::parse(text);
            if (!parsed) return std::unexpected(parsed.error());
            s.endpoints.push_back(parsed->href());
        }
    }

    // Only presence and type are checked. The key's Base64 and contents are decoded in
    // verify_signature, so a malformed key passes this point.
    const Json* pubkey = member(section, "pubkey");
    if (!pubkey || pubkey->is_null()) return fail(std::string(msg::kMissingPubkey));
    if (!pubkey->is_string()) return std::unexpected(wrong_type("pubkey", "a string"));
    s.pubkey = pubkey->get<std::string>();

    // One row ties a key and its alias to the field it fills, so another boolean setting needs
    // only a field and a row.
    struct Flag {
        const char* name;
        const char* alias;
        bool UpdaterSettings::*field;
    };
    static constexpr Flag kFlags[] = {
        {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
         &UpdaterSettings::dangerous_insecure_transport_protocol},
        {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
         &UpdaterSettings::dangerous_accept_invalid_certs},
        {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
         &UpdaterSettings::dangerous_accept_invalid_hostnames},
        {"requireSignedVersion", "require-signed-version",
         &UpdaterSettings::require_signed_version},
        {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
    };
    for (const auto& flag : kFlags) {
        auto value = read_bool(section, flag.name, flag.alias);
        if (!value) return std::unexpected(value.error());
        // Writes false for an absent key too, replacing the field's initial value. A default of
        // true in UpdaterSettings would therefore be lost here.
        s.*flag.field = *value;
    }

    // Read and validated on every platform, so a wrong value in this section also fails a Linux
    // build. When the section is absent, the mode stays Passive and the argument list empty.
    if (const Json* windows = member(section, "windows"); windows && !windows->is_null()) {
        if (!windows->is_object()) return std::unexpected(wrong_type("windows", "an object"));
        if (const Json* mode = member(*windows, "installMode", "install-mode");
            mode && !mode->is_null()) {
            if (!mode->is_string()) return std::unexpected(wrong_type("installMode", "a string"));
            // The comparison is case-sensitive: "Quiet" is an unknown variant.
            const auto text = mode->get<std::string>();
            if (text == "basicUi") {
                s.install_mode = InstallMode::BasicUi;
            } else if (text == "quiet") {
                s.install_mode = InstallMode::Quiet;
            } else if (text == "passive") {
                s.install_mode = InstallMode::Passive;
            } else {
                return fail("unknown variant `" + text +
                            "`, expected one of `basicUi`, `quiet`, `passive`");
            }
        }
        if (const Json* args = member(*windows, "installerArgs", "installer-args");
            args && !args->is_null()) {
            auto list = read_strings(*args, "installerArgs");
            if (!list) return std::unexpected(list.error());
            s.installer_args = std::move(*list);
        }
    }
    return s;
}

Result<void> check_endpoint_schemes(const std::vector<std::string>& endpoints,
                                    bool insecure_allowed) {
    if (insecure_allowed) return {};
    // A single endpoint with another scheme refuses the whole list, whatever its position; an
    // empty list passes.
    for (const auto& text : endpoints) {
        auto parsed = url::Url::parse(text);
        if (!parsed) return std::unexpected(parsed.error());
        if (parsed->scheme() != "https") return fail(std::string(msg::kInsecureEndpoint));
    }
    return {};
}

Result<void> validate_updater_settings(const Json& section) {
    // Parsing must come first, because the flag that permits insecure transport is read from the
    // same section.
    auto settings = parse_updater_settings(section);
    if (!settings) return std::unexpected(settings.error());
    return check_endpoint_schemes(settings->endpoints,
                                  settings->dangerous_insecure_transport_protocol);
}

}  // namespace zv::update
