#pragma once
// Folders only their user may enter: the shell's profile (the web engine's
// cookies and storage, its own settings) lives in them.
#include <filesystem>

#include "support/error.hpp"

namespace zv::support {

// Makes `folder` private to the user whatever the umask: created when missing,
// with any missing parents, each with owner-only access (POSIX 0700; the Win32
// form of the file layer gives an access list of the owner alone); when it
// exists already, the group's and others' access is taken away (0755 becomes
// 0700) where the user may change it. Parents that exist already are left as
// they are. Fails when `folder` cannot be created or is not a folder.
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace zv::support
