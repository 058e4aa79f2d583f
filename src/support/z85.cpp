/*
 * Converts between bytes and Z85 text one group at a time: four bytes form one 32-bit number,
 * written as five base-85 digits.
 */
#include "support/z85.hpp"

#include <array>

namespace zv::z85 {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Built at compile time as the inverse of the alphabet. Unknown characters get -1 because 0 is a
// valid digit.
constexpr std::array<int, 256> make_digits() {
    std::array<int, 256> d{};
    for (auto& v : d) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        d[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return d;
}
constexpr auto kDigits = make_digits();

}  // namespace

Result<std::string> encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return fail("z85 input length must be a multiple of 4");
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char group[5];
        // The remainder yields the last digit first, so the group is filled from the back. Five
        // digits are enough, since 85^5 is 4437053125 and 2^32 is 4294967296.
        for (int k = 4; k >= 0; --k) {
            group[k] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 5 != 0) return fail("z85 text length must be a multiple of 5");
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // 64 bits wide because five digits can reach 4437053124, which 32 bits would wrap before
        // the range check below could see it.
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            const int d = kDigits[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return fail("invalid z85 character");
            value = value * 85 + static_cast<std::uint64_t>(d);
        }
        if (value > 0xFFFFFFFFull) return fail("z85 group out of range");
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

}  // namespace zv::z85
