#pragma once
// minisign public keys and signatures: the file formats, and Ed25519 checks of a
// payload (legacy "Ed": the bytes themselves; "ED": their BLAKE2b-512 digest).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::update::minisign {

struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 with padding. The error names the first bad symbol.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The contents of a public-key file (comment line, key line) / a signature file
// (untrusted comment, signature, trusted comment, global signature).
Result<PublicKey> parse_public_key(std::string_view file);
Result<Signature> parse_signature(std::string_view file);

// The text of a whole file from its Base64 form, as the configuration and the
// release feed carry it. `what` ("public key", "signature") names the value when
// the text is not UTF-8.
Result<std::string> decode_file(std::string_view base64_file, std::string_view what);

// Key id match, the signature over the payload and the global signature over
// signature || trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> payload);

}  // namespace zv::update::minisign
