#pragma once
// File names for downloads. The name a server suggests is outside input: it may
// try to climb out of the Downloads folder, hide itself, spoof its extension
// with bidirectional controls, or exceed what the file system takes. Placing a
// finished download never replaces a file that is already there.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::support {

// Longest name in bytes we give a download, numbering included. Well under the
// usual 255-byte limit, so that the hidden temporary name beside it fits too.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The name used when nothing usable is left of the suggestion.
inline constexpr std::string_view kFallbackDownloadName = "download";

// A name that is safe as one entry of a folder: no path separators, no
// control or bidirectional formatting characters, no leading dots or spaces,
// no trailing dots or spaces, valid UTF-8, at most kMaxDownloadNameBytes bytes
// (cut on a character boundary, keeping a short extension).
std::string safe_download_name(std::string_view suggested);

// "report.csv" with n = 0 is itself; n = 2 gives "report (2).csv"
// ("archive (2).tar.gz" for double extensions). Stays within the byte limit.
std::string numbered_download_name(std::string_view safe_name, unsigned n);

// Moves the finished file `temp` into `folder` under the first free name of
// the numbered series of `safe_name`, without ever replacing an existing file
// (also when another program creates one at the same moment). Returns where
// the file went; on failure `temp` is left as it was.
Result<std::filesystem::path> place_download(const std::filesystem::path& temp,
                                             const std::filesystem::path& folder,
                                             std::string_view safe_name);

}  // namespace zv::support
