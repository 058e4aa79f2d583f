#pragma once
// Host parsing and serialisation: domains (through IDNA), IPv4 in all its number
// forms, bracketed IPv6, and the opaque hosts of non-special URLs.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::url {

// Parses a host and returns its serialisation ("example.com", "192.168.0.1",
// "[::1]", or a percent-encoded opaque host when `is_opaque`).
Result<std::string> parse_host(std::string_view input, bool is_opaque);
// The same, appended to `out`; on failure `out` is as it was.
Result<void> append_host(std::string& out, std::string_view input, bool is_opaque);

// IPv4 address parser: up to four dot-separated numbers in decimal, octal ("0" prefix)
// or hexadecimal ("0x" prefix); fewer parts fill the low bytes from the last number.
Result<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// IPv6 address parser (the text between the brackets), with "::" compression and a
// trailing dotted IPv4 part; the serialiser compresses the first longest zero run.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

// Whether the last label of a domain is a number, which makes it an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// Whether `c` may not appear in any host / in a domain.
bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace zv::url
