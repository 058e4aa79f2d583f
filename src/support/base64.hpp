#pragma once
// Standard Base64 with padding (RFC 4648, section 4). Encoding only: each
// format that reads Base64 has its own rules for what it accepts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zv::base64 {

constexpr std::size_t encoded_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes encoded_size(bytes.size()) characters at `out`; returns the end.
char* encode_into(std::span<const std::uint8_t> bytes, char* out);

std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace zv::base64
