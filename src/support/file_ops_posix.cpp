// The POSIX (Linux) form of the file layer.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_ops.hpp"

namespace zv::support::file_ops {

namespace {

FileError from_errno(int err) {
    Failure failure = Failure::Other;
    switch (err) {
        case EEXIST:
            failure = Failure::Exists;
            break;
        case ELOOP:
            failure = Failure::SymbolicLink;
            break;
        // Refusals come under different numbers: renameat2 answers EINVAL where the file system
        // lacks RENAME_NOREPLACE, and link answers EPERM where there are no hard links.
        case EINVAL:
        case ENOSYS:
        case EPERM:
        case EOPNOTSUPP:
            failure = Failure::NotSupported;
            break;
        case EINTR:
            failure = Failure::Interrupted;
            break;
        default:
            break;
    }
    return {failure, std::strerror(err)};
}

// Must follow the failing system call directly, before anything else can overwrite errno.
std::unexpected<FileError> last_error() { return std::unexpected(from_errno(errno)); }

mode_t creation_mode(const Permissions& permissions) {
    // Without a mode, open gets 0666 and the umask narrows it: a umask of 022 gives 0644.
    return static_cast<mode_t>(permissions.mode.value_or(0666));
}

// Sets close-on-exec in the same step as the open, so that a program started meanwhile by another
// thread does not inherit the descriptor. An open interrupted by a signal is tried again; any
// other error ends the loop.
FileResult<File> open_retrying(const std::filesystem::path& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return last_error();
    }
}

}  // namespace

FileResult<FileInfo> File::info() const {
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer fits the file being read even if the
    // name has been given to another file since.
    if (::fstat(native_, &st) != 0) return last_error();
    return FileInfo{S_ISREG(st.st_mode),
                    st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size)};
}

FileResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::read(native_, out.data(), out.size());
        // One successful call ends the loop, so the result can be shorter than the buffer without
        // being the end of the file.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

FileResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(native_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // write may take only a part: if 4 of 10 bytes went out, the span shrinks to the last 6
        // and the loop goes on.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

FileResult<void> File::write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

FileResult<void> File::flush() {
    if (::fsync(native_) != 0) return last_error();
    return {};
}

FileResult<void> File::make_owner_only() {
    if (::fchmod(native_, 0600) != 0) return last_error();
    return {};
}

FileResult<void> File::close() {
    if (native_ == kNone) return {};
    const int rc = ::close(native_);
    // Cleared before the result is looked at, so that a later close or the destructor does
    // nothing. After a failed close the same number may already belong to another file.
    native_ = kNone;
    if (rc != 0) return last_error();
    return {};
}

FileResult<File> open_for_reading(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO with no writer does not wait.
    return open_retrying(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, 0);
}

FileResult<File> create_new(const std::filesystem::path& path, Permissions permissions) {
    auto file =
        open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, creation_mode(permissions));
    // The umask narrows the bits open() sets; exact bits were asked for.
    if (file && permissions.mode && ::fchmod(file->native(), *permissions.mode) != 0)
        return last_error();
    return file;
}

FileResult<void> create_folder(const std::filesystem::path& path, Permissions permissions) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(permissions.mode.value_or(0777))) != 0)
        return last_error();
    return {};
}

FileResult<void> remove_others_access(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    // 07700 keeps the owner's bits and the set-id and sticky bits: 0755 becomes 0700, and 0640
    // becomes 0600.
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return last_error();
    return {};
}

FileResult<File> open_or_create_no_follow(const std::filesystem::path& path,
                                          Permissions permissions) {
    // With O_NOFOLLOW, a link as the last part of the path fails with ELOOP, which from_errno
    // reports as SymbolicLink.
    return open_retrying(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         creation_mode(permissions));
}

FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

FileResult<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        return last_error();
    return {};
}

// Between the two calls the file has both names. The result of unlink is not reported, since `to`
// already holds the file by then.
FileResult<void> link_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    // A hard link is refused onto an existing name; the old name then goes.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    // Some file systems refuse fsync on a folder; the content is safe then.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The look and the removal go through one folder descriptor, so both act in the same folder even
// if its path changes in between. AT_SYMLINK_NOFOLLOW describes a link itself, which is not
// S_ISREG, so links stay.
void remove_if_regular(const std::filesystem::path& folder, const std::string& name) {
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        (void)::unlinkat(dir, name.c_str(), 0);
    ::close(dir);
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool process_running(std::uint64_t id) {
    // kill takes 0 and negative numbers as process groups, so ids outside 1 to 0x7fffffff must not
    // reach the cast.
    if (id == 0 || id > 0x7fffffffULL) return false;
    // Signal 0 delivers nothing and only checks the target; EPERM means that the process exists
    // but may not be signalled by us.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

FileResult<void> random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // getrandom may return fewer bytes than asked, so `done` marks where the next call continues.
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = from_errno(errno);
            error.message = "getrandom failed: " + error.message;
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string_view random_source() { return "getrandom"; }

FileResult<bool> is_owner_only(const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself: a symbolic link has mode 0777 on Linux and so gives false,
    // whatever it points to.
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return (st.st_mode & 077) == 0;
}

}  // namespace zv::support::file_ops
#endif
