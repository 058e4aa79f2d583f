#pragma once
// Z85 (ZeroMQ's Base-85): every 4 bytes, read big-endian, become 5 printable
// characters, most significant digit first.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::z85 {

// `bytes.size()` must be a multiple of 4; anything else is refused.
Result<std::string> encode(std::span<const std::uint8_t> bytes);
// `text.size()` must be a multiple of 5, of alphabet characters, each group
// at most 0xFFFFFFFF.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace zv::z85
