#pragma once
// WHATWG URL parsing and serialisation. Every decision the shell takes about an
// address is made on a Url parsed here, exactly as the web engine parses it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::url {

class Url {
  public:
    // Parses `input` as an absolute URL, or relative to `base` when given.
    // The error message is the parser's reason (e.g. "invalid URL", "invalid host").
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);
    static Result<Url> parse(std::string_view input, std::string_view base);

    // Serialisations as the URL API names them.
    std::string href() const;
    std::string origin() const;    // "null" for opaque origins
    std::string protocol() const;  // scheme + ":"
    std::string username() const;
    std::string password() const;
    std::string host() const;      // host[:port], "" when there is no host
    std::string hostname() const;  // host without port
    std::string port() const;      // "" when default or absent
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query
    std::string hash() const;    // "" or "#" + fragment

    // Raw record access.
    const std::string& scheme() const { return scheme_; }
    bool has_host() const { return host_.has_value(); }
    const std::optional<std::string>& serialized_host() const { return host_; }
    std::optional<std::uint16_t> port_number() const { return port_; }
    bool has_opaque_path() const { return opaque_path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool is_special() const;

    // URL API setters (state-override parsing). They leave the URL unchanged when
    // the value is rejected, and return whether the value was applied.
    bool set_href(std::string_view value);
    bool set_protocol(std::string_view value);
    bool set_username(std::string_view value);
    bool set_password(std::string_view value);
    bool set_host(std::string_view value);
    bool set_hostname(std::string_view value);
    bool set_port(std::string_view value);
    bool set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    // Replace the query with an already-serialised value (no leading "?"), or clear it.
    void set_query_raw(std::optional<std::string> query) { query_ = std::move(query); }

    friend bool operator==(const Url&, const Url&) = default;

  private:
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    // The serialised path: "/seg1/seg2" (every segment behind a "/", so "" is the empty
    // list and "/" one empty segment), or the opaque path itself when opaque_path_.
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend class UrlParser;
};

// The host as the parser serialises it, without port and user information;
// nothing for URLs without a host ("about:blank", "mailto:…", "data:…").
std::optional<std::string> host_of(const Url& url);

// Domain to ASCII with the URL Standard's UTS 46 options (ICU). The error
// message names the reason.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace zv::url
