#pragma once
// Canonicalisation of single URL components, as a URL pattern needs it: fixed text in
// a pattern and the components of an input record are put into the form the URL
// parser would give them, by running the URL API setters on a throw-away URL.
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::url::pattern {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = std::nullopt);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme as text ("80"), or "" for the others.
std::string_view default_port_of(std::string_view scheme);

}  // namespace zv::url::pattern
