/*
 * Encodes bytes as padded Base64 using a pair table built at compile time; encode allocates the
 * exact length and encode_into fills it.
 */
#include "support/base64.hpp"

#include <array>

namespace zv::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 bits, so three bytes take two lookups.
constexpr auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return pairs;
}();

}  // namespace

// The caller must provide the room at out: nothing checks it, and no terminator is written.
char* encode_into(std::span<const std::uint8_t> bytes, char* out) {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, in += 3, out += 4) {
        // Bytes 4D 61 6E give v = 0x4D616E; entries 0x4D6 and 0x16E yield "TW" and "Fu".
        const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        const auto& hi = kPairs[v >> 12];
        const auto& lo = kPairs[v & 0xFFF];
        out[0] = hi[0];
        out[1] = hi[1];
        out[2] = lo[0];
        out[3] = lo[1];
    }
    if (left) {
        // in[1] is read only when two bytes remain; a lone 4D becomes "TQ==".
        const std::uint32_t v =
            std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
        out[0] = kAlphabet[v >> 18];
        out[1] = kAlphabet[(v >> 12) & 63];
        out[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
    // The returned end is ignored, so this size must match exactly what encode_into writes.
    std::string out(encoded_size(bytes.size()), '\0');
    encode_into(bytes, out.data());
    return out;
}

}  // namespace zv::base64
