/*
 * Checks, escapes and shortens text one byte at a time, with no use of the locale. The append
 * functions add to the caller's string; the others return a verdict or a new string. Quoting for
 * logs rests on the UTF-8 check: a sequence is decoded only after it has passed, so the decoder
 * does not test the bits of the bytes itself. Nothing is remembered between calls.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zv::text {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            // A continuation byte (80 to BF) cannot start a sequence, nor can F8 to FF.
            return false;
        }
        // A sequence cut off by the end of the text is malformed, and the loop below would read
        // past the end.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point each length may carry, indexed by len. C0 80 decodes to 0, which is
        // under 0x80, so this overlong form of NUL is refused.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Bytes from 0x80 up pass unchanged, so the literal is valid JSON only when `s` is valid UTF-8.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The input is read once and the output never read back, so the & of a reference just written is
// not escaped again.
void append_html_escaped(std::string& out, std::string_view s) {
    for (char ch : s) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += ch;
        }
    }
}

namespace {

// Decodes one well-formed UTF-8 sequence at the front of `s`; 0 when there is none.
std::size_t utf8_sequence(std::string_view s, char32_t* cp) {
    // `s` must not be empty.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    // The lead byte only promises a length. Checking exactly that many bytes refuses overlong and
    // broken sequences, and also F8 to FF, which were given length 4 above.
    if (len == 0 || len > s.size() || !is_valid_utf8(s.substr(0, len))) return 0;
    // The mask leaves the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
    char32_t v = b0 & (0xFF >> (len + 1));
    for (std::size_t i = 1; i < len; ++i) v = (v << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    *cp = v;
    return len;
}

bool hides_or_reorders(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string quote_outside(std::string_view s, std::size_t max_bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    // The limit is compared with the output's size before each character, so an escape or a
    // multi-byte character is written whole even when it crosses the limit.
    while (i < s.size() && out.size() < max_bytes) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        // C0 controls and DEL are below 0x80 and skip decoding, so a newline is written as \x0a.
        const std::size_t len = b >= 0x80 ? utf8_sequence(s.substr(i), &cp) : 0;
        if (len > 0 && !hides_or_reorders(cp)) {
            out.append(s.substr(i, len));
        } else if (len > 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        // An undecodable byte is consumed alone, so a valid character right after it is still
        // recognised.
        i += len > 0 ? len : 1;
    }
    // Counts the bytes of `s` not yet read, whatever length the escapes gave the output.
    if (i < s.size()) out += "...[" + std::to_string(s.size() - i) + " more bytes]";
    return out;
}

std::string shorten_middle(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    const auto continues = [&](std::size_t i) {
        return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    };
    // Both cuts move so that less is kept: head back to the start of a character it would split,
    // tail forward to the next start. For 30 ASCII bytes and a limit of 10, bytes 0 to 4 and 25 to
    // 29 stay, and the ellipsis adds 3 bytes.
    std::size_t head = max_bytes / 2;
    while (head > 0 && continues(head)) --head;
    std::size_t tail = s.size() - max_bytes / 2;
    while (tail < s.size() && continues(tail)) ++tail;
    std::string out(s.substr(0, head));
    out += "\xE2\x80\xA6";  // …
    out.append(s.substr(tail));
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Comparing the sizes first also keeps std::equal from reading past the end of `b`.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return low(x) == low(y);
           });
}

}  // namespace zv::text
