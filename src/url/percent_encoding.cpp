/*
 * Escapes and unescapes bytes as "%XX" and repairs text that is not valid UTF-8. Encoding copies
 * whole runs of bytes that need no escape and stops only at those in the chosen set. Decoding
 * works on raw bytes and may produce invalid UTF-8, so callers that need text pass its result to
 * repair_utf8.
 */
#include "url/percent_encoding.hpp"

namespace zv::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// Indexed by the numeric value of EncodeSet, so the entries must stay in the order of the
// enumerators.
constexpr StopTable kEncodeSets[] = {
    stop_table_for(EncodeSet::c0_control), stop_table_for(EncodeSet::fragment),
    stop_table_for(EncodeSet::query),      stop_table_for(EncodeSet::special_query),
    stop_table_for(EncodeSet::path),       stop_table_for(EncodeSet::userinfo),
    stop_table_for(EncodeSet::component),  stop_table_for(EncodeSet::form_urlencoded),
};

}  // namespace

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus) {
    const StopTable& escaped_bytes = kEncodeSets[static_cast<std::size_t>(set)];
    std::size_t i = 0;
    for (;;) {
        // The bytes before run_end are copied as they are; reaching the end of the input finishes
        // the call, also when it is empty.
        const std::size_t run_end = scan(input.data(), i, input.size(), escaped_bytes);
        out.append(input, i, run_end - i);
        if (run_end == input.size()) return;
        const auto c = static_cast<unsigned char>(input[run_end]);
        // Applies only if the chosen set stops at a space; otherwise the space was already copied
        // with the run.
        if (space_as_plus && c == ' ') {
            out += '+';
        } else {
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escaped, 3);
        }
        i = run_end + 1;
    }
}

std::string percent_encode(std::string_view input, EncodeSet set) {
    std::string out;
    out.reserve(input.size());
    percent_encode_append(out, input, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A "%" without two hex digits after it stays as it is, as in "%zz" or a final "%2".
        // Decoded bytes are not read again, so "%2541" gives "%41".
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += input[i];
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at `i` (positive), or minus the length of
// its maximal ill-formed prefix, which decoders replace by one U+FFFD.
int utf8_sequence(std::string_view input, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(input[i]);
    if (b0 < 0x80) return 1;
    int need = 0;
    // The bounds for the second byte are narrowed after some lead bytes: 0xE0 and 0xF0 exclude
    // overlong forms, 0xED surrogates, and 0xF4 values above U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // A sequence cut short counts the bytes that fitted: 0xE2 0x82 at the end gives -2, hence
        // one replacement for both.
        if (i + k >= input.size()) return -k;
        const auto b = static_cast<unsigned char>(input[i + k]);
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

}  // namespace

// Returns false and leaves `out` alone when the input is already valid, so the caller must then
// use its own text. `input` must not view `out`, which is overwritten while input is still being
// read.
bool repair_utf8(std::string_view input, std::string& out) {
    std::size_t i = 0;
    while (i < input.size()) {
        if (static_cast<unsigned char>(input[i]) < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_sequence(input, i);
        if (len < 0) break;
        i += std::size_t(len);
    }
    if (i == input.size()) return false;
    out.assign(input.substr(0, i));
    while (i < input.size()) {
        const int len = utf8_sequence(input, i);
        if (len < 0) {
            out += "\xEF\xBF\xBD";
            i += std::size_t(-len);
        } else {
            out.append(input.substr(i, std::size_t(len)));
            i += std::size_t(len);
        }
    }
    return true;
}

}  // namespace zv::url
