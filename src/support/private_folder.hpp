#pragma once
// Folders only their user may enter: the shell's profile (the web engine's
// cookies and storage, its own settings) lives in them.
#include <filesystem>

#include "support/error.hpp"

namespace zv::support {

// Makes `folder` private to the user whatever the umask: created when missing,
// with any missing parents, each with exactly owner-only access (0700), and
// tightened to 0700 when it exists already and belongs to the user. Parents
// that exist already are left as they are. Fails when `folder` cannot be
// created or is not a folder.
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace zv::support
