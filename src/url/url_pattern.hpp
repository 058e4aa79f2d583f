#pragma once
// WHATWG URL Pattern: compile a pattern, then test or exec URLs against it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::url {

class UrlPattern {
public:
    // From a constructor string, optionally against a base URL.
    static Result<UrlPattern> create(std::string_view pattern,
                                     std::optional<std::string_view> base = std::nullopt);

    // Whether `input` (a URL string, resolved against `base` when given) matches.
    // An input that does not parse as a URL does not match.
    bool test(std::string_view input, std::optional<std::string_view> base = std::nullopt) const;

    // (Further members — init objects, exec with groups, component getters — are
    // declared by the implementation.)

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zv::url
