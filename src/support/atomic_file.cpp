#include "support/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

namespace zv::support {

namespace {

// Removes the temporary file unless released.
class TempFile {
  public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!released_) {
            file.close();
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    void release() { released_ = true; }
    file_ops::File file;

  private:
    std::filesystem::path path_;
    bool released_ = false;
};

constexpr std::string_view kTempMark = ".tmp-";

// The process id in the name of a temporary sibling (".<name>.tmp-<pid>-<n>"),
// or nothing when the name is not one of those.
std::optional<std::uint64_t> writer_of(std::string_view name) {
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
    if (pid == 0 || pid > 0xffffffffULL) return std::nullopt;
    return pid;
}

// A write cut short by a kill leaves its temporary sibling behind; the next
// write in the same folder removes those of processes that are gone. A live
// process (this one included) may still be writing its own.
void remove_stale_siblings(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
    const std::uint64_t self = file_ops::current_process_id();
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = utf8_from_path(it->path().filename());
        const auto writer = writer_of(name);
        if (!writer || *writer == self || file_ops::process_running(*writer)) continue;
        file_ops::remove_if_regular(folder, name);
    }
}

std::filesystem::path temp_sibling(const std::filesystem::path& path) {
    // Unique within this process by the counter and across processes by the pid;
    // the exclusive create below catches anything left over from a crashed run
    // with the same pid.
    static std::atomic<unsigned long> counter{0};
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for a
    // chain of operator+ starting from a literal.
    std::string name = ".";
    name += utf8_from_path(path.filename());
    name += kTempMark;
    name += std::to_string(file_ops::current_process_id());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    return path.parent_path() / path_from_utf8(name);
}

Result<file_ops::File> open_exclusive(const std::filesystem::path& path,
                                      file_ops::Permissions permissions) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto file = file_ops::create_new(path, permissions);
        if (file) return std::move(*file);
        if (file.error().failure != file_ops::Failure::Interrupted)
            return std::unexpected(file_ops::describe("cannot create", path, file.error()));
    }
    return fail("cannot create " + utf8_from_path(path) + ": interrupted");
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               AtomicWriteOptions options) {
    if (path.filename().empty())
        return fail("cannot write " + utf8_from_path(path) + ": not a file name");
    remove_stale_siblings(path.parent_path());
    const auto temp_path = temp_sibling(path);
    const file_ops::Permissions permissions{
        options.mode ? std::optional<unsigned>(static_cast<unsigned>(*options.mode))
                     : std::nullopt};
    TempFile temp(temp_path);
    auto file = open_exclusive(temp_path, permissions);
    if (!file) {
        temp.release();  // nothing was created
        return std::unexpected(file.error());
    }
    temp.file = std::move(*file);

    using file_ops::describe;
    if (auto ok = temp.file.write_all(content); !ok)
        return std::unexpected(describe("cannot write", temp_path, ok.error()));
    if (auto ok = temp.file.flush(); !ok)
        return std::unexpected(describe("cannot flush", temp_path, ok.error()));
    if (auto ok = temp.file.close(); !ok)
        return std::unexpected(describe("cannot close", temp_path, ok.error()));
    if (auto ok = file_ops::replace(temp_path, path); !ok)
        return std::unexpected(describe("cannot replace", path, ok.error()));
    temp.release();
    file_ops::sync_folder(path.parent_path());
    return {};
}

}  // namespace zv::support
