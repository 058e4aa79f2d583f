#pragma once
// Percent-encoding and decoding over UTF-8 bytes. Each encode set names the bytes
// that must be escaped in one URL component; bytes above 0x7E are escaped by every set.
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

// Whether the byte `c` must be escaped in `set`.
bool in_encode_set(unsigned char c, EncodeSet set);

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
