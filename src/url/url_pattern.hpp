#pragma once
// WHATWG URL Pattern: compile a pattern, then test or exec URLs against it.
//
//   auto p = UrlPattern::create("https://api.example.com/*");
//   p->test("https://api.example.com/v1/items?x=1")   // true
//   p->test("https://eu.api.example.com/")            // false
//
// A pattern has one compiled part per URL component; a component the pattern does
// not give is "*" (a whole-URL pattern without "?..." or "#..." matches any query
// and fragment).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace zv::url {

// The components of a pattern or of an input, one by one. As a pattern, every
// member is pattern syntax; as an input, plain text. `base_url` fills in the
// components that are missing (as in the URLPatternInit dictionary).
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;  // for pathname, search and hash
};

struct UrlPatternComponentResult {
    std::string input;
    // Group name ("0", "1", ... for unnamed groups) and value; no value when an
    // optional group did not take part in the match.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    // What exec was given: the URL string (and the base, when there was one), or the
    // init record.
    std::vector<std::string> input_strings;
    std::optional<UrlPatternInit> input_init;

    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
  public:
    // From a constructor string, optionally against a base URL.
    static Result<UrlPattern> create(std::string_view pattern,
                                     std::optional<std::string_view> base = std::nullopt);
    static Result<UrlPattern> create(std::string_view pattern, std::optional<std::string_view> base,
                                     UrlPatternOptions options);
    // From separate component patterns.
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // Whether `input` (a URL string, resolved against `base` when given) matches.
    // An input that does not parse as a URL does not match.
    bool test(std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
    // Whether the components of `input` match; components it lacks are empty, or
    // taken from its base_url. Components that cannot be canonicalised do not match.
    bool test(const UrlPatternInit& input) const;

    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalised pattern of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;

    // Whether any component uses a custom regular expression "(...)".
    bool has_regexp_groups() const;

  private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zv::url
