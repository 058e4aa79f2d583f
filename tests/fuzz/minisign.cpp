// minisign public keys, signatures and their Base64 wrapping as a feed delivers them;
// the Base64 round trip also checks the encoder the bridge uses for large answers.
#include "update/minisign.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "support/base64.hpp"
#include "update/signature.hpp"

using namespace zv::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    // Base64 round trip.
    auto decoded = minisign::base64_decode(zv::base64::encode(bytes));
    if (!decoded || !std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()))
        std::abort();
    (void)minisign::base64_decode(text);
    (void)minisign::decode_file(text, "signature");

    auto key = minisign::parse_public_key(text);
    auto signature = minisign::parse_signature(text);
    if (signature) {
        (void)check_signed_version(signature->trusted_comment, "1.0.0", true);
        minisign::PublicKey other;
        other.algorithm = {'E', 'd'};
        other.key_id = signature->key_id;
        (void)minisign::verify(key ? *key : other, *signature, bytes);
    }
    (void)check_signed_version(text, "1.0.0", false);
    return 0;
}
