#include "support/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::support {

namespace {

Result<void> failed(const char* what, const std::filesystem::path& path) {
    return fail(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::filesystem::path built;
    for (const auto& part : folder) {
        if (part.empty()) continue;  // after a trailing separator
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) {
            // The umask may have taken the owner's own bits away.
            if (::chmod(built.c_str(), 0700) != 0) return failed("cannot set the mode of", built);
        } else if (errno != EEXIST) {
            return failed("cannot create the folder", built);
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return failed("cannot look at", folder);
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
    // Tightened, never loosened: only the group's and others' bits go.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::chmod(folder.c_str(), st.st_mode & 07700) != 0)
        return failed("cannot make private", folder);
    return {};
}

}  // namespace zv::support
