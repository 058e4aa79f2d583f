#include "support/bounded_file.hpp"

#include <algorithm>
#include <string>

#include "support/file_ops.hpp"

namespace zv::support {

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    // Opening never waits for a writer (a FIFO or pipe); the type is checked on
    // what was opened, so a swap after a check cannot fool it.
    auto file = file_ops::open_for_reading(path);
    if (!file) return fail("cannot open the file: " + file.error().message);
    const auto info = file->info();
    if (!info) return fail("cannot read the file: " + info.error().message);
    if (!info->regular) return fail("not a regular file");
    const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
    if (info->size > max_bytes) return fail(too_large);

    // The size may change while we read; read to the end, one byte past the bound at most.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info->size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > max_bytes) return fail(too_large);
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2 + 4096));
        }
        const auto n = file->read(std::span(bytes).subspan(got));
        if (!n) return fail("cannot read the file: " + n.error().message);
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace zv::support
