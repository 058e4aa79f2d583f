#pragma once
// The operating system's cryptographic random source.
#include <cstdint>
#include <span>

#include "support/error.hpp"

namespace zv::random {

// Fills `out` completely, or fails; never falls back to a weaker source.
Result<void> fill(std::span<std::uint8_t> out);

}  // namespace zv::random
