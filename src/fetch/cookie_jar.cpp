/*
 * Keeps cookies taken from Set-Cookie texts, picks the ones to send with a request, and turns the
 * jar into JSON and back. A new cookie is parsed, given an expiry, a domain and a path from its
 * attributes or its URL, and then replaces, removes or joins an entry. Loading uses the same
 * parser and the same caps, and drops records that storing could not have produced. All of it
 * works on one vector whose order is creation order; eviction and the order of the Cookie header
 * both depend on that. The current time is passed in by the caller.
 */
#include "fetch/cookie_jar.hpp"

#include <libpsl.h>

#include <algorithm>
#include <limits>

#include "support/text.hpp"

namespace zv::fetch {

namespace {

// Counts the bytes of name and value together, without the "=". Going over it refuses the whole
// cookie, while an attribute value over the next limit only loses that attribute.
constexpr std::size_t kMaxPairSize = 4096;
constexpr std::size_t kMaxAttributeValueSize = 1024;

// Strips spaces and tabs only. The result is a view into the caller's text and owns nothing.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Max-Age: an optional "-" and digits; anything else leaves the attribute out.
// Values beyond the 64-bit range saturate (they are clamped to a date later).
std::optional<std::int64_t> parse_max_age(std::string_view v) {
    if (v.empty()) return std::nullopt;
    bool negative = v.front() == '-';
    std::string_view digits = negative ? v.substr(1) : v;
    if (digits.empty()) return std::nullopt;
    std::int64_t result = 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        int d = c - '0';
        // Tests before multiplying, so the product cannot overflow. With 922337203685477580 so
        // far, a next digit 7 still fits and gives exactly the maximum, while 8 saturates. A
        // saturated value stays there, but the loop goes on so that a later non-digit still voids
        // the attribute.
        if (result > (kMax - d) / 10) {
            result = kMax;
        } else {
            result = result * 10 + d;
        }
    }
    // The digits never exceed the maximum, so negating them cannot overflow.
    return negative ? -result : result;
}

bool is_ip_address(std::string_view host) {
    if (host.empty()) return false;
    // A bracket opens an IPv6 host.
    if (host.front() == '[') return true;
    // The URL parser turns every host whose last label is numeric into an IPv4
    // address (or refuses it), so a numeric last label means an address.
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() &&
           std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Loaded on first use and kept for the life of the process. It can be null when libpsl offers
// neither list, so callers must check.
const psl_ctx_t* suffix_list() {
    // The newest of the list built into libpsl and the system's copy.
    static const psl_ctx_t* ctx = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return ctx;
}

bool is_web_scheme(const url::Url& url) {
    return (url.scheme() == "http" || url.scheme() == "https") && url.has_host();
}

// Writes a kind with a name as a one-member object, such as {"Suffix": "example.com"}, and a kind
// without one as a bare string. domain_from_json reads exactly these shapes.
nlohmann::ordered_json domain_to_json(const CookieDomain& d) {
    switch (d.kind) {
        case CookieDomain::Kind::HostOnly:
            return nlohmann::ordered_json{{"HostOnly", d.value}};
        case CookieDomain::Kind::Suffix:
            return nlohmann::ordered_json{{"Suffix", d.value}};
        case CookieDomain::Kind::NotPresent:
            return "NotPresent";
        case CookieDomain::Kind::Empty:
            return "Empty";
    }
    return "NotPresent";
}

std::optional<CookieDomain> domain_from_json(const nlohmann::ordered_json& j) {
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "NotPresent") return CookieDomain{CookieDomain::Kind::NotPresent, ""};
        if (s == "Empty") return CookieDomain{CookieDomain::Kind::Empty, ""};
        return std::nullopt;
    }
    // Exactly one member is allowed, so a record cannot claim to be host-only and a suffix at
    // once.
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    const auto it = j.begin();
    const std::string& key = it.key();
    const auto& value = it.value();
    if (!value.is_string()) return std::nullopt;
    if (key == "HostOnly")
        return CookieDomain{CookieDomain::Kind::HostOnly, value.get<std::string>()};
    if (key == "Suffix") return CookieDomain{CookieDomain::Kind::Suffix, value.get<std::string>()};
    return std::nullopt;
}

}  // namespace

// Reads the text alone, without knowing which host sent it; whether the domain fits that host is
// decided in store. It also reads back what serialize_set_cookie wrote to the jar's file, so the
// two have to agree.
Result<SetCookie> parse_set_cookie(std::string_view text) {
    // Octets, as RFC 6265 section 5.2 reads them: any byte but the controls.
    // Beyond ASCII the text must be UTF-8, the only form the jar's file keeps
    // without changing it.
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 0x20 || u == 0x7F)) return fail("cookie holds a control byte");
    }
    if (!text::is_valid_utf8(text)) return fail("cookie holds bytes that are not UTF-8");
    auto semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    // Splits at the first "=", so "a=b=c" is the name "a" with the value "b=c".
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) return fail("cookie has no name=value pair");
    SetCookie cookie;
    cookie.name = std::string(trim(pair.substr(0, eq)));
    cookie.value = std::string(trim(pair.substr(eq + 1)));
    if (cookie.name.empty()) return fail("cookie has an empty name");
    if (cookie.name.size() + cookie.value.size() > kMaxPairSize) return fail("cookie is too large");

    std::string_view rest =
        semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
    // Attributes are taken in order and a later one overrides an earlier one of the same name. An
    // unreadable Expires, Max-Age or SameSite is passed over, leaving the earlier value in force.
    while (!rest.empty()) {
        auto next = rest.find(';');
        std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);

        auto av_eq = av.find('=');
        std::string_view name = trim(av.substr(0, av_eq));
        std::string_view value =
            av_eq == std::string_view::npos ? std::string_view{} : trim(av.substr(av_eq + 1));
        // `rest` has already moved on, so skipping here drops just this attribute and the loop
        // still ends.
        if (value.size() > kMaxAttributeValueSize) continue;

        if (text::ascii_iequals(name, "expires")) {
            if (auto t = parse_cookie_date(value)) cookie.expires = *t;
        } else if (text::ascii_iequals(name, "max-age")) {
            if (auto n = parse_max_age(value)) cookie.max_age = *n;
        } else if (text::ascii_iequals(name, "domain")) {
            // An empty Domain is ignored, leaving an earlier one in force; a
            // leading dot means nothing, so a lone "." counts as a Domain that
            // names no domain (a host-only cookie).
            if (value.empty()) continue;
            std::string_view d = value;
            // Only one dot is removed: ".example.com" becomes "example.com", while "..example.com"
            // keeps a dot and is refused at the end.
            if (d.front() == '.') d.remove_prefix(1);
            if (d.empty()) {
                cookie.domain.reset();
            } else {
                // Lowercased because the later comparisons with the host are byte by byte.
                cookie.domain = text::ascii_lower(d);
            }
        } else if (text::ascii_iequals(name, "path")) {
            // A path that does not start with "/" falls back to the default path.
            if (!value.empty() && value.front() == '/') {
                cookie.path = std::string(value);
            } else {
                // Clears an earlier valid Path as well, so "Path=/a; Path=b" ends with the default
                // path.
                cookie.path.reset();
            }
        } else if (text::ascii_iequals(name, "secure")) {
            cookie.secure = true;
        } else if (text::ascii_iequals(name, "httponly")) {
            cookie.http_only = true;
        } else if (text::ascii_iequals(name, "partitioned")) {
            cookie.partitioned = true;
        } else if (text::ascii_iequals(name, "samesite")) {
            if (text::ascii_iequals(value, "strict")) {
                cookie.same_site = "Strict";
            } else if (text::ascii_iequals(value, "lax")) {
                cookie.same_site = "Lax";
            } else if (text::ascii_iequals(value, "none")) {
                cookie.same_site = "None";
            }
        }
    }
    // A domain that still begins with a dot ("..example.com") or holds blanks
    // (". example.com") matches no host.
    if (cookie.domain &&
        (cookie.domain->front() == '.' || cookie.domain->find_first_of(" \t") != std::string::npos))
        return fail("cookie domain matches no host");
    return cookie;
}

// Writes the attributes in a fixed order and in a form parse_set_cookie accepts. Max-Age stays the
// relative number that was received; the moment it led to is kept apart, in StoredCookie.
std::string serialize_set_cookie(const SetCookie& c) {
    std::string out = c.name + "=" + c.value;
    if (c.http_only) out += "; HttpOnly";
    if (c.same_site) out += "; SameSite=" + *c.same_site;
    if (c.partitioned) out += "; Partitioned";
    if (c.secure) out += "; Secure";
    if (c.path) out += "; Path=" + *c.path;
    if (c.domain) out += "; Domain=" + *c.domain;
    if (c.max_age) out += "; Max-Age=" + std::to_string(*c.max_age);
    if (c.expires) out += "; Expires=" + format_http_date(*c.expires);
    return out;
}

bool is_public_suffix(std::string_view host) {
    const psl_ctx_t* ctx = suffix_list();
    std::string h(host);
    // Without a list, any name without a dot counts as a suffix: "com" does, "example.com" does
    // not, and neither does "co.uk".
    if (!ctx) return h.find('.') == std::string::npos;
    return psl_is_public_suffix(ctx, h.c_str()) != 0;
}

// A domain covers itself and the names below it. For "a.example.com" and "example.com" the byte at
// 13 - 11 - 1 = 1 is the dot, so they match; for "badexample.com" the byte at 2 is "d", so they do
// not. An IP address matches only itself.
bool domain_matches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    if (domain.empty() || host.size() <= domain.size()) return false;
    return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
           !is_ip_address(host);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
    if (request_path == cookie_path) return true;
    if (!request_path.starts_with(cookie_path)) return false;
    // The request path is longer than the cookie path here, since the two are not equal, so the
    // index is in range. "/docs" covers "/docs/a" but not "/docsify".
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// Cuts the path before its last slash: "/docs/a.html" and "/docs/" both give "/docs", and "/docs"
// gives "/".
std::string default_cookie_path(const url::Url& url) {
    std::string path = url.pathname();
    if (path.empty() || path.front() != '/') return "/";
    auto last = path.rfind('/');
    if (last == 0) return "/";
    return path.substr(0, last);
}

// Returns whether the cookie was accepted, which includes an expired one that only removes an
// entry. A false return leaves the jar as it was.
bool CookieJar::store(const url::Url& url, std::string_view set_cookie, CookieTime now) {
    if (!is_web_scheme(url)) return false;
    auto parsed = parse_set_cookie(set_cookie);
    if (!parsed) return false;

    StoredCookie stored;
    stored.cookie = std::move(*parsed);
    // Refers into `stored`, so it must not be read once `stored` has been moved into the jar.
    const SetCookie& c = stored.cookie;
    const std::string host = url.hostname();

    // Max-Age wins over Expires.
    if (c.max_age) {
        // Zero or less is pushed to the earliest time, so the expiry test below sees it as past
        // and deletes the matching cookie. This is how a server removes a cookie with Max-Age=0.
        stored.expires = *c.max_age <= 0
                             ? add_seconds_clamped(now, std::numeric_limits<std::int64_t>::min())
                             : add_seconds_clamped(now, *c.max_age);
    } else if (c.expires) {
        stored.expires = std::min(*c.expires, latest_cookie_time());
    }

    if (c.domain) {
        const std::string& d = *c.domain;
        // With "co.uk" on the list, "shop.co.uk" cannot set Domain=co.uk, which would reach every
        // site under it.
        if (is_public_suffix(d)) {
            // A site may set a cookie for itself even when its host is a
            // public suffix, but never for everyone under the suffix.
            if (d != host) return false;
            stored.domain = {CookieDomain::Kind::HostOnly, host};
        } else {
            if (!domain_matches(host, d)) return false;
            stored.domain = {CookieDomain::Kind::Suffix, d};
        }
    } else {
        stored.domain = {CookieDomain::Kind::HostOnly, host};
    }

    if (c.path) {
        stored.path = *c.path;
        stored.path_from_attribute = true;
    } else {
        stored.path = default_cookie_path(url);
        stored.path_from_attribute = false;
    }

    // Name, domain text and path identify a cookie. The domain kind is not compared, so a
    // host-only cookie for "example.com" and a suffix one for the same name replace each other.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const StoredCookie& old) {
        return old.cookie.name == c.name && old.domain.value == stored.domain.value &&
               old.path == stored.path;
    });
    // A cookie that expires exactly now is already expired; prune and cookie_header draw the line
    // at the same point. One without an expiry lasts for the session.
    const bool expired = stored.expires && *stored.expires <= now;
    if (expired) {
        if (same != cookies_.end()) cookies_.erase(same);
        return true;
    }
    if (same != cookies_.end()) {
        *same = std::move(stored);  // keeps the old cookie's place in creation order
    } else {
        // Worked out before the move, which leaves nothing dependable in `stored`. Only adding can
        // exceed a cap, so a replacement needs no check.
        const std::string site = site_of(stored.domain.value);
        cookies_.push_back(std::move(stored));
        enforce_caps(site);
    }
    return true;
}

// Trims the one site first and the whole jar after it, so a site over its own limit pays with its
// own cookies before others lose theirs.
void CookieJar::enforce_caps(const std::string& site) {
    // The oldest go first: creation order is the vector's order.
    const auto of_site = [&](const StoredCookie& s) { return site_of(s.domain.value) == site; };
    while (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), of_site)) >
           kMaxCookiesPerSite)
        cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), of_site));
    // Removes the whole surplus from the front in one step, whichever sites those cookies belong
    // to.
    if (cookies_.size() > kMaxCookies)
        cookies_.erase(cookies_.begin(), cookies_.begin() + static_cast<std::ptrdiff_t>(
                                                                cookies_.size() - kMaxCookies));
}

// Returns how many cookies were removed. Session cookies have no expiry and stay.
std::size_t CookieJar::prune(CookieTime now) {
    return std::erase_if(cookies_,
                         [&](const StoredCookie& s) { return s.expires && *s.expires <= now; });
}

// Groups hosts for the per-site cap: "a.b.example.co.uk" belongs to "example.co.uk". A host that
// is itself a suffix, or any host when there is no list, stands for itself.
std::string site_of(std::string_view host) {
    const std::string h(host);
    if (const psl_ctx_t* ctx = suffix_list()) {
        // The pointer leads into `h`; returning it as a std::string copies the text before `h` is
        // destroyed.
        if (const char* registrable = psl_registrable_domain(ctx, h.c_str())) return registrable;
    }
    return h;
}

// Checks a loaded record against what store would have produced, because matching later relies on
// the domain and path without checking them again.
bool record_is_plausible(const StoredCookie& s) {
    // Read back as if the cookie had just been set by its own host.
    const std::string& value = s.domain.value;
    if (value.empty() || s.path.empty() || s.path.front() != '/') return false;
    auto url = url::Url::parse("https://" + value + "/");
    // A value that does not come back unchanged is not a plain host: "example.com/x" parses to the
    // host "example.com" and is refused.
    if (!url || url->hostname() != value) return false;
    switch (s.domain.kind) {
        case CookieDomain::Kind::HostOnly:
            // Only a host that is itself a public suffix names itself in Domain.
            return !s.cookie.domain || (*s.cookie.domain == value && is_public_suffix(value));
        case CookieDomain::Kind::Suffix:
            // Store makes a suffix cookie only from a Domain attribute, so the attribute must be
            // there and equal; an absent one compares unequal.
            return s.cookie.domain == value && !is_public_suffix(value);
        default:
            // The kinds without a host are readable in the file, but no host can match them, so
            // they are not kept.
            return false;
    }
}

// Builds the Cookie header for one request, or an empty string if nothing applies. Expired cookies
// are passed over but stay in the jar until prune or a store removes them.
std::string CookieJar::cookie_header(const url::Url& url, CookieTime now) const {
    if (!is_web_scheme(url)) return {};
    const std::string host = url.hostname();
    const std::string path = url.pathname();
    const bool secure = url.scheme() == "https";

    std::vector<const StoredCookie*> matching;
    for (const auto& s : cookies_) {
        if (s.expires && *s.expires <= now) continue;
        // A Secure cookie goes out over https only.
        if (s.cookie.secure && !secure) continue;
        bool domain_ok = false;
        switch (s.domain.kind) {
            case CookieDomain::Kind::HostOnly:
                domain_ok = host == s.domain.value;
                break;
            case CookieDomain::Kind::Suffix:
                domain_ok = domain_matches(host, s.domain.value);
                break;
            default:
                break;
        }
        if (!domain_ok || !path_matches(path, s.path)) continue;
        // Pointers into the vector are enough, since nothing here changes the jar.
        matching.push_back(&s);
    }
    // Longer paths go first, so a cookie for "/docs" precedes one for "/". The sort is stable and
    // so keeps creation order among paths of equal length.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const StoredCookie* a, const StoredCookie* b) {
                         return a->path.size() > b->path.size();
                     });
    std::string header;
    for (const auto* s : matching) {
        if (!header.empty()) header += "; ";
        header += s->cookie.name + "=" + s->cookie.value;
    }
    return header;
}

// Writes every cookie in creation order, session and expired ones included, so the order survives
// a reload.
nlohmann::ordered_json CookieJar::to_json() const {
    auto array = nlohmann::ordered_json::array();
    for (const auto& s : cookies_) {
        nlohmann::ordered_json record;
        record["raw_cookie"] = serialize_set_cookie(s.cookie);
        record["path"] = nlohmann::ordered_json::array({s.path, s.path_from_attribute});
        record["domain"] = domain_to_json(s.domain);
        if (s.expires) {
            // The absolute moment is saved because a Max-Age in the raw text is relative to when
            // the cookie arrived and could not be worked out again on loading.
            record["expires"] = nlohmann::ordered_json{{"AtUtc", format_utc_timestamp(*s.expires)}};
        } else {
            record["expires"] = "SessionEnd";
        }
        array.push_back(std::move(record));
    }
    return array;
}

// Tells two kinds of bad input apart. A record of the wrong shape, or with unreadable text, fails
// the whole load; a readable one that could not have been stored is skipped and counted. Expired
// cookies are kept, as there is no clock here; prune removes them.
Result<CookieJar> CookieJar::from_json(std::string_view text) {
    // Without exceptions a syntax error comes back as a discarded value, which the next check
    // catches.
    auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_array()) return fail("cookie file is not a JSON array");
    CookieJar jar;
    for (const auto& record : doc) {
        if (!record.is_object()) return fail("cookie record is not an object");
        auto raw = record.find("raw_cookie");
        auto path = record.find("path");
        auto domain = record.find("domain");
        auto expires = record.find("expires");
        if (raw == record.end() || path == record.end() || domain == record.end() ||
            expires == record.end())
            return fail("cookie record lacks a member");
        if (!raw->is_string()) return fail("raw_cookie is not text");
        auto cookie = parse_set_cookie(raw->get_ref<const std::string&>());
        if (!cookie) return std::unexpected(cookie.error());

        StoredCookie s;
        s.cookie = std::move(*cookie);
        if (!path->is_array() || path->size() != 2 || !(*path)[0].is_string() ||
            !(*path)[1].is_boolean())
            return fail("cookie path is not [text, bool]");
        s.path = (*path)[0].get<std::string>();
        s.path_from_attribute = (*path)[1].get<bool>();

        auto d = domain_from_json(*domain);
        if (!d) return fail("cookie domain is unreadable");
        s.domain = std::move(*d);

        if (expires->is_string() && expires->get_ref<const std::string&>() == "SessionEnd") {
            s.expires.reset();
        } else if (expires->is_object() && expires->size() == 1 && expires->contains("AtUtc") &&
                   expires->at("AtUtc").is_string()) {
            auto t = parse_utc_timestamp(expires->at("AtUtc").get_ref<const std::string&>());
            if (!t) return fail("cookie expiry is unreadable");
            s.expires = *t;
        } else {
            return fail("cookie expiry is unreadable");
        }
        if (!record_is_plausible(s)) {
            ++jar.dropped_at_load_;
            continue;
        }
        jar.cookies_.push_back(std::move(s));
    }
    // Caps hold for a file written by anyone, too.
    std::vector<std::string> sites;
    // enforce_caps works on one site, so each distinct site is collected once; sorting first is
    // what lets std::unique find the repeats. The names are copies, since trimming moves the
    // cookies about.
    for (const auto& c : jar.cookies_) sites.push_back(site_of(c.domain.value));
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    const std::size_t before = jar.cookies_.size();
    for (const auto& site : sites) jar.enforce_caps(site);
    // Cookies lost to the caps join the same count as implausible records.
    jar.dropped_at_load_ += before - jar.cookies_.size();
    return jar;
}

}  // namespace zv::fetch
