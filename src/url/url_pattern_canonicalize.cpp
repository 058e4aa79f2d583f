#include "url/url_pattern_canonicalize.hpp"

#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace zv::url::pattern {

namespace {

constexpr std::string_view kNonSpecialScheme = "zv-dummy";

// A URL whose components the setters can overwrite. Its scheme is special, so
// hostnames go through IDNA and paths through the special-path rules, unless the
// caller asks for another scheme.
Url dummy_url(std::string_view scheme = "https") {
    auto url = Url::parse(std::string(scheme) + "://dummy.invalid/");
    if (!url) url = Url::parse("https://dummy.invalid/");
    return *url;
}

std::unexpected<Error> invalid(std::string_view component, std::string_view value) {
    return fail("invalid " + std::string(component) + " \"" + std::string(value) +
                "\" in URL pattern");
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::string_view default_port_of(std::string_view s) {
    if (s == "http" || s == "ws") return "80";
    if (s == "https" || s == "wss") return "443";
    if (s == "ftp") return "21";
    return "";
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return invalid("protocol", value);
    return std::string(url->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    url.set_username(value);
    return url.username();
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    url.set_password(value);
    return url.password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    if (!url.set_hostname(value)) return invalid("hostname", value);
    return url.hostname();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const bool hex_digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex_digit && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // The scheme decides which port is the default (and so serialises as ""). Without
    // a scheme, or with one that has no default port, every port is kept.
    const bool has_default = protocol && !default_port_of(*protocol).empty();
    Url url = dummy_url(has_default ? *protocol : kNonSpecialScheme);
    if (!url.set_port(value)) return invalid("port", value);
    return url.port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // A relative piece of a path ("foo" in "/:id/foo") must keep its leading text
    // as it is, so it is parsed behind a throw-away segment.
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url url = dummy_url();
    if (!url.set_pathname(modified)) return invalid("pathname", value);
    std::string result = url.pathname();
    if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // What the parser's opaque-path state keeps: tabs and newlines dropped, the rest
    // up to a "?" or "#" escaped with the C0 control set.
    std::string kept;
    for (char c : value) {
        if (c == '?' || c == '#') break;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        kept += c;
    }
    return percent_encode(kept, EncodeSet::c0_control);
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    // The setter drops one leading "?"; a pattern's own "?" must survive it. A query
    // is escaped with the plain query set here: whether "'" is escaped depends on the
    // input URL's scheme, which the pattern does not know.
    Url url = dummy_url(kNonSpecialScheme);
    url.set_search(value.front() == '?' ? "?" + std::string(value) : std::string(value));
    std::string result = url.search();
    if (!result.empty()) result.erase(0, 1);
    return result;
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    Url url = dummy_url();
    url.set_hash(value.front() == '#' ? "#" + std::string(value) : std::string(value));
    std::string result = url.hash();
    if (!result.empty()) result.erase(0, 1);
    return result;
}

}  // namespace zv::url::pattern
