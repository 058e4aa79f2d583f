#pragma once
// Reading a whole file someone else named, without being led astray: only a
// regular file is read (never a device, FIFO or socket, which could block or
// never end), and no more than a bound.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/error.hpp"

namespace zv::support {

// The file's bytes, or why not: it cannot be opened, it is not a regular file
// (after following symbolic links), or it holds more than `max_bytes`.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

}  // namespace zv::support
