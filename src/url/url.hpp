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

    // Raw record access: views into the URL's serialisation, valid while the URL lives
    // unchanged.
    std::string_view scheme() const { return view(0, scheme_end_); }
    bool has_host() const { return has_host_; }
    std::optional<std::string_view> serialized_host() const {
        if (!has_host_) return std::nullopt;
        return view(host_begin_, host_end_);
    }
    std::optional<std::uint16_t> port_number() const { return port_; }
    bool has_opaque_path() const { return opaque_path_; }
    std::optional<std::string_view> query() const {
        if (!has_query_) return std::nullopt;
        return view(path_end_ + 1, query_end_);
    }
    std::optional<std::string_view> fragment() const {
        if (!has_fragment_) return std::nullopt;
        return view(query_end_ + 1, href_.size());
    }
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
    void set_query_raw(std::optional<std::string_view> query);

    // Two URLs are equal when they serialise alike.
    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  private:
    std::string_view view(std::size_t begin, std::size_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }

    // The whole serialisation in one buffer, and where each component lies in it:
    // scheme [0, scheme_end_) before ":"; username and password between "//" and "@";
    // host [host_begin_, host_end_), then ":port"; path [path_begin_, path_end_);
    // query behind the "?" at path_end_ up to query_end_; fragment behind the "#" at
    // query_end_. Absent components are empty ranges at the place they would take.
    // A default URL has an empty scheme and nothing else: ":".
    std::string href_ = ":";
    std::size_t scheme_end_ = 0;
    std::size_t username_begin_ = 1, username_end_ = 1;
    std::size_t password_begin_ = 1, password_end_ = 1;
    std::size_t host_begin_ = 1, host_end_ = 1;
    std::size_t path_begin_ = 1, path_end_ = 1;
    std::size_t query_end_ = 1;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;

    friend class UrlParser;
};

// The host as the parser serialises it, without port and user information;
// nothing for URLs without a host ("about:blank", "mailto:…", "data:…").
std::optional<std::string> host_of(const Url& url);

// Domain to ASCII with the URL Standard's UTS 46 options (ICU). The error
// message names the reason.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace zv::url
