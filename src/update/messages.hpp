/*
 * Holds fixed updater texts as inline compile-time views, so each including source file shares one
 * definition. The code that fails copies a text into a std::string to build its error, as in
 * fail(std::string(msg::kWrongKey)). The groups follow the stages: configuration and feed, key and
 * signature, then the package and its start. Texts that need run-time details, such as the name of
 * a mistyped setting, are put together where the failure happens.
 */
#pragma once
// Every text the updater reports. The background service prints them after
// "quz-update: check failed: " or "quz-update: install failed: ".
#include <string_view>

namespace zv::update::msg {

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoReleaseJson =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kUrlNotSet =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";
inline constexpr std::string_view kMissingPubkey = "missing field `pubkey`";

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kWrongKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
// check_signed_version returns this only when the trusted comment has no "version:" part; a
// differing version gets a text that quotes both versions.
inline constexpr std::string_view kUnsignedVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

inline constexpr std::string_view kInvalidBinaryFormat = "invalid updater binary format";
inline constexpr std::string_view kBinaryNotFound =
    "binary for the current target not found in the archive";
inline constexpr std::string_view kNoAssociatedApplication =
    "no application is associated with the installer";

}  // namespace zv::update::msg
