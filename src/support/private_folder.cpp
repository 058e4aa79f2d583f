#include "support/private_folder.hpp"

#include <system_error>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

namespace zv::support {

namespace fs = std::filesystem;

Result<void> make_private_folder(const fs::path& folder) {
    fs::path built;
    for (const auto& part : folder) {
        if (part.empty()) continue;  // after a trailing separator
        built /= part;
        auto made = file_ops::create_folder(built, {0700});
        if (!made) {
            if (made.error().failure == file_ops::Failure::Exists) continue;
            return std::unexpected(
                file_ops::describe("cannot create the folder", built, made.error()));
        }
        // Exactly the owner's, whatever the umask took away.
        std::error_code ec;
        fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec)
            return fail("cannot set the mode of " + utf8_from_path(built) + ": " + ec.message());
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(utf8_from_path(folder) + " is not a folder");
    // Tightened, never loosened: only the group's and others' access goes.
    // A folder the user cannot change (another user's) stays as it is.
    (void)file_ops::remove_others_access(folder);
    return {};
}

}  // namespace zv::support
