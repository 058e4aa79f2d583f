#pragma once
// The fetch family's cookie jar: what a Set-Cookie header says, which cookies a
// request carries, and the record form in which the jar is kept on disk.
// Plain data with no locking and no clock of its own: callers pass `now` and
// guard a shared jar themselves (see cookie_store.hpp).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fetch/cookie_date.hpp"
#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::fetch {

// A Set-Cookie text as the server wrote it: the pair and the attributes that
// were present. Re-serialised (as `raw_cookie`) in one fixed attribute order.
struct SetCookie {
    std::string name;
    std::string value;
    bool http_only = false;
    std::optional<std::string> same_site;  // "Strict", "Lax" or "None"
    bool partitioned = false;
    bool secure = false;
    std::optional<std::string> path;
    std::optional<std::string> domain;  // without a leading dot, lower case
    std::optional<std::int64_t> max_age;
    std::optional<CookieTime> expires;

    friend bool operator==(const SetCookie&, const SetCookie&) = default;
};

// Reads one Set-Cookie header value. Refused: no "=" in the pair, an empty
// name, a pair longer than 4096 bytes, a control byte other than tab (such a
// value could never be sent back safely in a request header), or bytes beyond
// ASCII that are not UTF-8 (the cookie file could not keep them unchanged).
Result<SetCookie> parse_set_cookie(std::string_view text);

// name=value, then HttpOnly, SameSite, Partitioned, Secure, Path, Domain,
// Max-Age and Expires where present, each after "; ".
std::string serialize_set_cookie(const SetCookie& cookie);

// Which hosts a stored cookie goes to.
struct CookieDomain {
    enum class Kind { HostOnly, Suffix, NotPresent, Empty };
    Kind kind = Kind::NotPresent;
    std::string value;  // the host (HostOnly) or the domain (Suffix)

    friend bool operator==(const CookieDomain&, const CookieDomain&) = default;
};

struct StoredCookie {
    SetCookie cookie;
    std::string path;
    bool path_from_attribute = false;
    CookieDomain domain;
    std::optional<CookieTime> expires;  // nothing: ends with the session

    friend bool operator==(const StoredCookie&, const StoredCookie&) = default;
};

// Whether `host` (as the URL parser serialises it) is a public suffix such as
// "com" or "co.uk", by the public suffix list.
bool is_public_suffix(std::string_view host);

// Cookie standard helpers, exposed for tests.
bool domain_matches(std::string_view host, std::string_view domain);
bool path_matches(std::string_view request_path, std::string_view cookie_path);
std::string default_cookie_path(const url::Url& url);

// The site a cookie domain belongs to (its registrable domain, "example.co.uk"
// for "a.example.co.uk"), the unit of the per-site cap.
std::string site_of(std::string_view host);

// Whether a stored record could have come from a Set-Cookie of its own host:
// a domain cookie never for a public suffix, host-only versus domain as the
// raw cookie says, a readable host and an absolute path.
bool record_is_plausible(const StoredCookie& cookie);

class CookieJar {
  public:
    // Like browsers (and above the minimums cookie standards ask for): the
    // oldest cookies give way first.
    static constexpr std::size_t kMaxCookiesPerSite = 50;
    static constexpr std::size_t kMaxCookies = 3000;

    // Stores the cookie that `set_cookie` describes, received in the answer to a
    // request for `url`. Returns false when it was refused (unreadable, wrong
    // domain, public suffix, not http(s)). A cookie that arrives already expired
    // removes the stored cookie it names and is not kept.
    bool store(const url::Url& url, std::string_view set_cookie, CookieTime now);

    // The Cookie header value for a request to `url` ("" when none): cookies whose
    // domain and path match, Secure ones only over https, unexpired; longer paths
    // first, then older cookies first.
    std::string cookie_header(const url::Url& url, CookieTime now) const;

    const std::vector<StoredCookie>& cookies() const { return cookies_; }

    // The file form: an array of records {raw_cookie, path, domain, expires}.
    nlohmann::ordered_json to_json() const;
    // Reads that form. Any record that cannot be read refuses the whole text;
    // a readable record that fails record_is_plausible, or is over the caps,
    // is dropped (and counted).
    static Result<CookieJar> from_json(std::string_view text);
    std::size_t dropped_at_load() const { return dropped_at_load_; }

    // Removes the cookies expired at `now`; returns how many.
    std::size_t prune(CookieTime now);

  private:
    void enforce_caps(const std::string& site);
    std::size_t dropped_at_load_ = 0;

    // Kept in creation order, which is the tie-break of the Cookie header order.
    std::vector<StoredCookie> cookies_;
};

}  // namespace zv::fetch
