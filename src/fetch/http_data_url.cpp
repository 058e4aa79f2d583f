/*
 * Turns a data: URL into a body and a media type without any network traffic. read_data_url drops
 * the fragment, splits the rest at the first comma, percent-decodes the right side and, when the
 * left side ends in a base64 marker, passes the bytes on to the forgiving decoder. The left side
 * then goes through the MIME parser, and a type that does not parse is replaced by a default. So
 * an error comes only from a wrong scheme, a missing comma or undecodable base64.
 */
#include "fetch/http_data_url.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "support/text.hpp"

namespace zv::fetch {

namespace {

constexpr std::string_view kDefaultMimeType = "text/plain;charset=US-ASCII";

bool is_ascii_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_http_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Setting bit 0x20 folds the ASCII capitals onto the small letters, so one range test covers both;
// bytes from 0x80 up stay above 'z' and are refused.
bool is_token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}
bool is_token(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}
bool is_quoted_string_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

std::string_view strip_http_whitespace(std::string_view s) {
    while (!s.empty() && is_http_whitespace(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A percent sign without two hex digits after it is copied as it stands and is no error: "%41%4"
// gives the three bytes "A%4".
std::vector<std::uint8_t> percent_decode(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
            hex_value(s[i + 2]) >= 0) {
            out.push_back(
                static_cast<std::uint8_t>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<std::uint8_t>(s[i]));
        }
    }
    return out;
}

// The MIME type parser of the web platform, serialised back; nothing when invalid.
std::optional<std::string> parse_mime_type(std::string_view input) {
    std::string_view s = strip_http_whitespace(input);
    std::size_t pos = 0;
    // Without a slash, or with an empty or non-token part on either side of it, the whole type is
    // invalid; a bad parameter further on costs just that parameter.
    auto slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view type = s.substr(0, slash);
    if (!is_token(type)) return std::nullopt;
    pos = slash + 1;
    auto semi = s.find(';', pos);
    std::string_view subtype = s.substr(pos, semi == std::string_view::npos ? s.npos : semi - pos);
    while (!subtype.empty() && is_http_whitespace(subtype.back())) subtype.remove_suffix(1);
    if (!is_token(subtype)) return std::nullopt;
    std::string result = text::ascii_lower(type) + "/" + text::ascii_lower(subtype);

    std::vector<std::pair<std::string, std::string>> params;
    pos = semi == std::string_view::npos ? s.size() : semi;
    // Each round starts on the ";" before a parameter, so every path through the body must leave
    // pos on the next ";" or at the end.
    while (pos < s.size()) {
        ++pos;  // the ";"
        while (pos < s.size() && is_http_whitespace(s[pos])) ++pos;
        std::size_t name_end = pos;
        while (name_end < s.size() && s[name_end] != ';' && s[name_end] != '=') ++name_end;
        std::string name = text::ascii_lower(s.substr(pos, name_end - pos));
        pos = name_end;
        if (pos < s.size()) {
            if (s[pos] == ';') continue;
            ++pos;  // the "="
        }
        if (pos >= s.size()) break;
        std::string value;
        // A quoted value may hold ";", and whatever follows the closing quote is skipped up to the
        // next ";": a="x;y"z;b=1 reads as a = x;y and b = 1.
        if (s[pos] == '"') {
            ++pos;
            while (pos < s.size()) {
                char c = s[pos];
                if (c == '"') {
                    ++pos;
                    break;
                }
                if (c == '\\') {
                    ++pos;
                    if (pos >= s.size()) {
                        value += '\\';
                        break;
                    }
                }
                value += s[pos];
                ++pos;
            }
            while (pos < s.size() && s[pos] != ';') ++pos;
        } else {
            std::size_t end = pos;
            while (end < s.size() && s[end] != ';') ++end;
            std::string_view v = s.substr(pos, end - pos);
            while (!v.empty() && is_http_whitespace(v.back())) v.remove_suffix(1);
            value = std::string(v);
            pos = end;
            // An empty unquoted value drops the parameter, while an empty quoted one is kept and
            // written back as two quotes.
            if (value.empty()) continue;
        }
        // The first of two parameters with the same name wins; names were lower-cased above, so
        // Charset and charset are the same.
        const bool known = std::any_of(params.begin(), params.end(),
                                       [&](const auto& p) { return p.first == name; });
        if (is_token(name) && std::all_of(value.begin(), value.end(), is_quoted_string_char) &&
            !known)
            params.emplace_back(std::move(name), std::move(value));
    }
    for (const auto& [name, value] : params) {
        result += ";" + name + "=";
        if (is_token(value)) {
            result += value;
        } else {
            result += '"';
            for (char c : value) {
                if (c == '"' || c == '\\') result += '\\';
                result += c;
            }
            result += '"';
        }
    }
    return result;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Characters bring six bits each and leave as bytes: "YQ==" loses its padding, Y is 24 and Q is
// 16, 24 * 64 + 16 = 1552, and shifting out the four spare bits gives 97, the letter a. Spare bits
// at the end are dropped, whatever they hold.
Result<std::vector<std::uint8_t>> forgiving_base64_decode(std::string_view text) {
    std::string data;
    data.reserve(text.size());
    for (char c : text)
        if (!is_ascii_whitespace(c)) data += c;
    // Padding is taken off only when it completes a group of four; elsewhere the "=" stays in the
    // data and makes the decoding fail.
    if (data.size() % 4 == 0) {
        if (data.ends_with("==")) {
            data.resize(data.size() - 2);
        } else if (data.ends_with("=")) {
            data.resize(data.size() - 1);
        }
    }
    // One character left over carries six bits, too few for a byte.
    if (data.size() % 4 == 1) return fail(std::string(kDataUrlUndecodable));
    std::vector<std::uint8_t> out;
    out.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : data) {
        int v = base64_value(c);
        if (v < 0) return fail(std::string(kDataUrlUndecodable));
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

Result<DataUrlContent> read_data_url(const url::Url& url) {
    if (url.scheme() != "data") return fail(std::string(kDataUrlUnreadable));
    url::Url without_fragment = url;
    without_fragment.set_hash("");
    const std::string serialized = without_fragment.href();
    std::string_view input(serialized);
    input.remove_prefix(5);  // "data:"

    auto comma = input.find(',');
    if (comma == std::string_view::npos) return fail(std::string(kDataUrlUnreadable));
    std::string mime(input.substr(0, comma));
    {
        std::string_view m(mime);
        while (!m.empty() && is_ascii_whitespace(m.front())) m.remove_prefix(1);
        while (!m.empty() && is_ascii_whitespace(m.back())) m.remove_suffix(1);
        mime = std::string(m);
    }
    DataUrlContent content;
    // Percent decoding comes before base64, so an encoded "%3D" still counts as padding.
    content.body = percent_decode(input.substr(comma + 1));

    // ";base64" (any case, spaces allowed before it) at the end of the media type.
    std::string_view m(mime);
    bool base64 = false;
    if (m.size() >= 6 && text::ascii_lower(m.substr(m.size() - 6)) == "base64") {
        std::string_view head = m.substr(0, m.size() - 6);
        while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
        // The word counts only after a ";" and optional spaces: "text/plain; base64" is base64 of
        // type text/plain, while "text/base64" stays an ordinary type.
        if (!head.empty() && head.back() == ';') {
            base64 = true;
            head.remove_suffix(1);
            mime = std::string(head);
        }
    }
    if (base64) {
        std::string text(content.body.begin(), content.body.end());
        auto decoded = forgiving_base64_decode(text);
        if (!decoded) return std::unexpected(decoded.error());
        content.body = std::move(*decoded);
    }
    // A media type with parameters alone gets the default type: ";charset=utf-8" becomes
    // "text/plain;charset=utf-8".
    if (mime.starts_with(';')) mime = "text/plain" + mime;
    auto parsed = parse_mime_type(mime);
    content.mime_type = parsed ? *parsed : std::string(kDefaultMimeType);
    return content;
}

}  // namespace zv::fetch
