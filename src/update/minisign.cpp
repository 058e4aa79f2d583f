/*
 * Decodes minisign key and signature files and checks a payload against them with libsodium. There
 * are two layers of Base64: decode_file undoes the one around a whole file, then the parsers split
 * the text into lines and decode single lines into fixed-size fields. The resulting key and
 * signature records meet in verify, which needs two Ed25519 checks to pass.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "support/text.hpp"
#include "update/messages.hpp"

namespace zv::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

void init_sodium() {
    // Thread-safe and idempotent; a failure leaves libsodium usable for the
    // functions we call (they do not depend on the random source).
    static const int once = sodium_init();
    (void)once;
}

Error invalid_encoding() { return Error{std::string(msg::kInvalidEncoding)}; }

// Splits at "\n", dropping one trailing "\r" of each line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, whose storage must outlive them. "a\r\nb\n" gives "a" and "b":
    // a final newline adds no empty line, and empty input gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without this break npos + 1 would wrap to 0, nothing would be removed and the last line
        // would be pushed forever.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Trims first because base64_decode refuses whitespace. The exact size check lets the parsers
// slice the result at fixed offsets without further bounds checks.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_fixed(std::string_view line) {
    auto bytes = base64_decode(trim(line));
    if (!bytes || bytes->size() != N) return std::unexpected(invalid_encoding());
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

bool supported(const std::array<std::uint8_t, 2>& alg) {
    return alg[0] == 'E' && (alg[1] == 'd' || alg[1] == 'D');
}

}  // namespace

Result<std::string> decode_file(std::string_view base64_file, std::string_view what) {
    auto bytes = base64_decode(base64_file);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!text::is_valid_utf8(text)) {
        return fail("failed to decode base64 " + std::string(what) +
                    " as UTF-8: the signature must be the contents of the `.sig` file that the "
                    "packaging tool produced, given as a string");
    }
    return text;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    init_sodium();
    // Three bytes per full group of four symbols, plus three for a partial group: 10 symbols get 2
    // * 3 + 3 = 9 bytes. The buffer shrinks to the real length at the end.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                     &len, &end, sodium_base64_VARIANT_ORIGINAL);
    const std::size_t stopped = end ? static_cast<std::size_t>(end - text.data()) : 0;
    // Given an end pointer, libsodium can return 0 although it stopped early, so the stop position
    // counts too. "abcd\n" stops at offset 4 and is refused as symbol 10.
    if (rc != 0 || stopped != text.size()) {
        if (stopped < text.size() && text[stopped] != '=') {
            return fail("Invalid symbol " +
                        std::to_string(static_cast<unsigned char>(text[stopped])) + ", offset " +
                        std::to_string(stopped) + ".");
        }
        // "abc" is read to its end but lacks padding, so the length is blamed. "ab==" has a valid
        // length but nonzero spare bits in "b", which ends as a padding error.
        if (text.size() % 4 != 0) return fail("Invalid input length.");
        return fail("Invalid padding");
    }
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() < 2) return std::unexpected(invalid_encoding());
    // 42 bytes: algorithm at 0-1, key id at 2-9, key at 10-41. The comment line before it must
    // exist, but its text is not examined.
    auto raw = decode_fixed<42>(lines[1]);
    if (!raw) return std::unexpected(raw.error());
    PublicKey key;
    std::copy_n(raw->begin(), 2, key.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    if (!supported(key.algorithm)) return fail(std::string(msg::kUnsupportedAlgorithm));
    return key;
}

Result<Signature> parse_signature(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(invalid_encoding());
    // 74 bytes: the same ten-byte header, then the 64-byte payload signature at 10-73.
    auto raw = decode_fixed<74>(lines[1]);
    if (!raw) return std::unexpected(raw.error());
    auto global = decode_fixed<64>(lines[3]);
    if (!global) return std::unexpected(global.error());
    Signature sig;
    std::copy_n(raw->begin(), 2, sig.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    // Copied because the lines are views into the caller's text. Trailing spaces stay, since the
    // global signature covers the comment's exact bytes.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig.global_signature = *global;
    if (!supported(sig.algorithm)) return fail(std::string(msg::kUnsupportedAlgorithm));
    return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig,
                    std::span<const std::uint8_t> payload) {
    init_sodium();
    // Compared first so that a mismatched key gets its own message instead of a general
    // verification failure.
    if (key.key_id != sig.key_id) return fail(std::string(msg::kWrongKey));
    const auto failed = [] { return fail(std::string(msg::kVerificationFailed)); };

    int rc = 0;
    // The signature's algorithm picks the scheme; the key's is not consulted here.
    if (sig.algorithm[1] == 'D') {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        static_assert(crypto_generichash_BYTES_MAX == 64);
        crypto_generichash(digest.data(), digest.size(), payload.data(), payload.size(), nullptr,
                           0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), payload.data(), payload.size(),
                                         key.key.data());
    }
    if (rc != 0) return failed();

    // The 64 signature bytes and the comment are joined with no separator or prefix. This second
    // check binds the comment to this payload's signature, so a version named there cannot be
    // altered unnoticed.
    std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                          sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return failed();
    return {};
}

}  // namespace zv::update::minisign
