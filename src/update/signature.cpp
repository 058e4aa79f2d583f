/*
 * Decides whether a downloaded package may be accepted for the release that was announced. The key
 * and signature texts are decoded and parsed, minisign::verify checks the package bytes, and only
 * then is the trusted comment read for a version. That order matters: until verify has passed,
 * nothing vouches for the comment.
 */
#include "update/signature.hpp"

#include "support/semver.hpp"
#include "update/messages.hpp"
#include "update/minisign.hpp"

namespace zv::update {

Result<void> verify_signature(std::span<const std::uint8_t> bytes, const ReleaseInfo& release) {
    auto key_text = minisign::decode_file(release.settings.pubkey, "public key");
    if (!key_text) return std::unexpected(key_text.error());
    auto sig_text = minisign::decode_file(release.signature, "signature");
    if (!sig_text) return std::unexpected(sig_text.error());
    auto key = minisign::parse_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto sig = minisign::parse_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = minisign::verify(*key, *sig, bytes); !ok) return ok;
    return check_signed_version(sig->trusted_comment, release.version,
                                release.settings.require_signed_version);
}

Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version, bool require_signed_version) {
    constexpr std::string_view kPrefix = "version:";
    std::string_view rest = trusted_comment;
    // Walks the tab-separated parts. In "timestamp:1\tversion:1.4.0" the first part is skipped and
    // the second decides; parts after the first "version:" are not read.
    while (true) {
        const auto tab = rest.find('\t');
        const std::string_view part = rest.substr(0, tab);
        if (part.starts_with(kPrefix)) {
            const std::string_view signed_text = semver::strip_v(part.substr(kPrefix.size()));
            const std::string_view announced_text = semver::strip_v(announced_version);
            auto signed_version = semver::parse(signed_text);
            auto announced = semver::parse(announced_text);
            // Versions are compared as parsed values when both parse; otherwise their texts must
            // be identical.
            const bool same = signed_version && announced ? *signed_version == *announced
                                                          : signed_text == announced_text;
            if (same) return {};
            return fail("The update was signed for version " + std::string(signed_text) +
                        " but the update endpoint announced version " +
                        std::string(announced_text) +
                        ". The endpoint response may have been tampered with to force installing "
                        "a different release.");
        }
        // The last part has no tab after it, so the search ends here without a version.
        if (tab == std::string_view::npos) break;
        rest.remove_prefix(tab + 1);
    }
    if (require_signed_version) return fail(std::string(msg::kUnsignedVersion));
    return {};
}

}  // namespace zv::update
