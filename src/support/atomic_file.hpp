#pragma once
// Replacing a file so that a crash or power loss at any moment leaves either the
// old content or the new content, never a mix or a truncated file: the bytes go
// to a fresh sibling in the same folder, are flushed to disk, and the sibling is
// renamed over the target.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/error.hpp"

namespace zv::support {

struct AtomicWriteOptions {
    // Exact permission bits of the new file (the process umask does not apply),
    // e.g. 0600 for files that hold secrets. Absent: 0666 minus the umask.
    std::optional<mode_t> mode;
};

// Writes `content` as the whole new content of `path`. The folder must exist.
// On failure the target is untouched and no temporary file is left behind.
// Temporary siblings that writers killed mid-write left in the folder (of any
// file, written by processes that have ended) are removed on the way.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               AtomicWriteOptions options = {});

}  // namespace zv::support
