#pragma once
// Percent-encoding and decoding over UTF-8 bytes. Each encode set names the bytes
// that must be escaped in one URL component; bytes above 0x7E are escaped by every set.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::url {

enum class EncodeSet : std::uint8_t {
    c0_control,       // opaque paths and opaque hosts
    fragment,         // after "#"
    query,            // query of non-special URLs
    special_query,    // query of special URLs (also escapes "'")
    path,             // path segments
    userinfo,         // username and password
    component,        // encodeURIComponent-like
    form_urlencoded,  // application/x-www-form-urlencoded values
};

namespace detail {
// One bit per encode set for each ASCII byte.
inline constexpr std::uint8_t bit(EncodeSet set) { return std::uint8_t(1u << unsigned(set)); }

constexpr std::array<std::uint8_t, 128> build_encode_table() {
    std::array<std::uint8_t, 128> table{};
    auto add = [&](std::string_view chars, std::uint8_t mask) {
        for (char c : chars) table[static_cast<unsigned char>(c)] |= mask;
    };
    const std::uint8_t all = 0xFF;
    for (int c = 0; c < 0x20; ++c) table[c] = all;
    table[0x7F] = all;
    // Each set contains the next-smaller one, so one list per step suffices.
    const std::uint8_t from_fragment = all & ~bit(EncodeSet::c0_control);
    const std::uint8_t from_query = from_fragment & ~bit(EncodeSet::fragment);
    const std::uint8_t from_path = bit(EncodeSet::path) | bit(EncodeSet::userinfo) |
                                   bit(EncodeSet::component) | bit(EncodeSet::form_urlencoded);
    const std::uint8_t from_userinfo = from_path & ~bit(EncodeSet::path);
    const std::uint8_t from_component = from_userinfo & ~bit(EncodeSet::userinfo);
    add(" \"<>", from_fragment);
    add("`", from_fragment & ~bit(EncodeSet::query) & ~bit(EncodeSet::special_query));
    add("#", from_query);
    add("'", bit(EncodeSet::special_query) | bit(EncodeSet::form_urlencoded));
    add("?^`{}", from_path);
    add("/:;=@[\\]|", from_userinfo);
    add("$%&+,", from_component);
    add("!'()~", bit(EncodeSet::form_urlencoded));
    return table;
}

inline constexpr auto kEncodeTable = build_encode_table();
}  // namespace detail

// Whether the byte `c` must be escaped in `set`.
constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
    return c >= 0x80 || (detail::kEncodeTable[c] & detail::bit(set)) != 0;
}

// A byte class as a table: true for the bytes that end a run copied unchanged.
using StopTable = std::array<bool, 256>;

constexpr StopTable byte_set(std::string_view bytes) {
    StopTable table{};
    for (char c : bytes) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// The bytes of `set` and the extra `stops`.
constexpr StopTable stop_table_for(EncodeSet set, std::string_view stops = {}) {
    StopTable table = byte_set(stops);
    for (int c = 0; c < 256; ++c)
        table[c] = table[c] || in_encode_set(static_cast<unsigned char>(c), set);
    return table;
}

// First index at or after `from` whose byte is in `stops`, or `n`. Long components
// (paths and queries of several kilobytes) spend their time here, hence the unrolling.
inline std::size_t scan(const char* data, std::size_t from, std::size_t n, const StopTable& stops) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = from;
    while (i + 4 <= n) {
        if (stops[s[i]]) return i;
        if (stops[s[i + 1]]) return i + 1;
        if (stops[s[i + 2]]) return i + 2;
        if (stops[s[i + 3]]) return i + 3;
        i += 4;
    }
    while (i < n && !stops[s[i]]) ++i;
    return i;
}

// Appends `input` to `out`, escaping the bytes of `set` as "%XX" (upper-case hex).
// With `space_as_plus`, a space becomes "+" instead (form encoding).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set);

// Replaces every "%XX" with two hex digits by its byte; anything else is kept as is.
std::string percent_decode(std::string_view input);

// Replaces ill-formed UTF-8 sequences by U+FFFD so later steps can treat the text
// as a sequence of scalar values. Returns false when `input` was already well formed
// (and `out` is untouched).
bool repair_utf8(std::string_view input, std::string& out);

}  // namespace zv::url
