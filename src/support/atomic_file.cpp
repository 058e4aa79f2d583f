#include "support/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zv::support {

namespace {

std::string describe(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
  public:
    TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!released_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void release() { released_ = true; }

  private:
    int fd_;
    std::filesystem::path path_;
    bool released_ = false;
};

constexpr std::string_view kTempMark = ".tmp-";

// The process id in the name of a temporary sibling (".<name>.tmp-<pid>-<n>"),
// or nothing when the name is not one of those.
std::optional<pid_t> writer_of(std::string_view name) {
    const auto mark = name.rfind(kTempMark);
    if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
    name.remove_prefix(mark + kTempMark.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
    const auto digits = [](std::string_view s) {
        return s.size() <= 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
    unsigned long long pid = 0;
    for (char c : name.substr(0, dash)) pid = pid * 10 + static_cast<unsigned>(c - '0');
    if (pid == 0 || pid > 0x7fffffffULL) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// A write cut short by a kill leaves its temporary sibling behind; the next
// write in the same folder removes those of processes that are gone. A live
// process (this one included) may still be writing its own.
void remove_stale_siblings(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const auto writer = writer_of(entry->d_name);
        if (!writer || *writer == self) continue;
        if (::kill(*writer, 0) == 0 || errno == EPERM) continue;  // still running
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
    // Unique within this process by the counter and across processes by the pid;
    // O_EXCL below catches anything left over from a crashed run with the same pid.
    static std::atomic<unsigned long> counter{0};
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for a
    // chain of operator+ starting from a literal.
    std::string name = ".";
    name += path.filename().string();
    name += kTempMark;
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

Result<int> open_exclusive(const std::filesystem::path& path, mode_t mode) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EINTR) return fail(describe("cannot create", path, errno));
    }
    return fail(describe("cannot create", path, EINTR));
}

void sync_folder(const std::filesystem::path& folder) {
    // Makes the rename itself durable. Some file systems refuse fsync on a
    // folder; the content is already safe then, so this is best effort.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               AtomicWriteOptions options) {
    if (path.filename().empty()) return fail("cannot write " + path.string() + ": not a file name");
    remove_stale_siblings(path.parent_path());
    const auto temp_path = temp_sibling(path);
    auto fd = open_exclusive(temp_path, options.mode.value_or(0666));
    if (!fd) return std::unexpected(fd.error());
    TempFile temp(*fd, temp_path);

    if (options.mode && ::fchmod(temp.fd(), *options.mode) != 0) {
        return fail(describe("cannot set the mode of", temp_path, errno));
    }
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(temp.fd(), data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(describe("cannot write", temp_path, errno));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd()) != 0) return fail(describe("cannot flush", temp_path, errno));
    if (temp.close() != 0) return fail(describe("cannot close", temp_path, errno));
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        return fail(describe("cannot replace", path, errno));
    }
    temp.release();
    sync_folder(path.parent_path());
    return {};
}

}  // namespace zv::support
