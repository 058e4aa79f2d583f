/*
 * Checks how the updater's JSON configuration becomes typed settings and which configurations are
 * turned down. Accepted documents go through parse_updater_settings and are inspected field by
 * field; faulty ones go through validate_updater_settings, whose error text is compared word for
 * word. Both functions take a document that is already parsed, so JSON syntax errors play no part
 * here.
 */
#include "update/settings.hpp"

#include <gtest/gtest.h>

#include "update/messages.hpp"

namespace zv::update {
namespace {

using Json = nlohmann::ordered_json;

TEST(UpdaterSettings, BuiltInShapeTakesDefaults) {
    auto s = parse_updater_settings(Json::parse(R"({
        "endpoints": ["https://feed.example/zorvane-desktop/latest.json"],
        "pubkey": "a2V5", "windows": {"installMode": "passive"}})"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->endpoints,
              std::vector<std::string>{"https://feed.example/zorvane-desktop/latest.json"});
    EXPECT_EQ(s->pubkey, "a2V5");
    EXPECT_EQ(s->install_mode, InstallMode::Passive);
    EXPECT_TRUE(s->installer_args.empty());
    // None of the five switches appears in the document, so each must be off until the
    // configuration asks for it.
    EXPECT_FALSE(s->dangerous_insecure_transport_protocol || s->dangerous_accept_invalid_certs ||
                 s->dangerous_accept_invalid_hostnames || s->require_signed_version ||
                 s->allow_downgrades);
}

TEST(UpdaterSettings, KeysAndTheirHyphenatedAliases) {
    // Both spellings must give the same settings, the nested windows keys included. The first text
    // also has an unknown key, which must be ignored, and neither names endpoints, which gives an
    // empty list and not an error.
    for (
        const char* text : {
            R"({"pubkey":"k","dangerousInsecureTransportProtocol":true,"dangerousAcceptInvalidCerts":true,
                 "dangerousAcceptInvalidHostnames":true,"requireSignedVersion":true,"allowDowngrades":true,
                 "windows":{"installMode":"quiet","installerArgs":["/D=C:\\x"]},"unknown":1})",
            R"({"pubkey":"k","dangerous-insecure-transport-protocol":true,"dangerous-accept-invalid-certs":true,
                 "dangerous-accept-invalid-hostnames":true,"require-signed-version":true,"allow-downgrades":true,
                 "windows":{"install-mode":"quiet","installer-args":["/D=C:\\x"]}})"}) {
        auto s = parse_updater_settings(Json::parse(text));
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_TRUE(s->dangerous_insecure_transport_protocol && s->dangerous_accept_invalid_certs &&
                    s->dangerous_accept_invalid_hostnames && s->require_signed_version &&
                    s->allow_downgrades);
        EXPECT_EQ(s->install_mode, InstallMode::Quiet);
        EXPECT_EQ(s->installer_args, std::vector<std::string>{"/D=C:\\x"});
        EXPECT_TRUE(s->endpoints.empty());
    }
}

TEST(UpdaterSettings, StartUpErrors) {
    // Values of the wrong type are reported with their key and not converted: "yes" is not taken
    // for true, nor a single string for a list of one.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"endpoints":["https://a.example/"]})", std::string(msg::kMissingPubkey)},
        {R"({"pubkey":"k","windows":{"installMode":"silent"}})",
         "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":"k","endpoints":["http://a.example/latest.json"]})",
         std::string(msg::kInsecureEndpoint)},
        {R"({"pubkey":"k","endpoints":["HTTPS://a.example/","ftp://a.example/"]})",
         std::string(msg::kInsecureEndpoint)},
        {R"({"pubkey":"k","requireSignedVersion":"yes"})",
         "invalid type for `requireSignedVersion` in the updater configuration: expected a "
         "boolean"},
        {R"({"pubkey":"k","endpoints":"https://a.example/"})",
         "invalid type for `endpoints` in the updater configuration: expected a list of strings"},
    };
    for (const auto& [text, message] : cases) {
        auto result = validate_updater_settings(Json::parse(text));
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message, message) << text;
    }
    // An http endpoint is refused above but passes once the insecure transport switch is set.
    EXPECT_TRUE(validate_updater_settings(Json::parse(
        R"({"pubkey":"k","endpoints":["http://a.example/"],"dangerousInsecureTransportProtocol":true})")));
    // A public key is enough to pass; endpoints may be absent.
    EXPECT_TRUE(validate_updater_settings(
        Json::parse(R"({"pubkey":"k","windows":{"installMode":"basicUi"}})")));
}

}  // namespace
}  // namespace zv::update
