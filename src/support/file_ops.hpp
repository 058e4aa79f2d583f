#pragma once
// The operating system's file calls that the support helpers are built on, in
// one POSIX form (file_ops_posix.cpp) and one Win32 form (file_ops_win32.cpp).
// Only these two files include the systems' headers; everything above them
// (atomic replace, bounded reads, download placing, random bytes) is plain C++.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::support::file_ops {

// Why an operation failed, where a caller acts on the reason.
enum class Failure {
    Other,
    Exists,        // the name is taken (exclusive create, no-replace rename)
    SymbolicLink,  // the name is a symbolic link (or another reparse point)
    NotRegular,    // a folder, device, FIFO, socket or pipe
    NotSupported,  // the file system cannot do it this way
    Interrupted,   // a signal arrived; trying again is right
};

struct FileError {
    Failure failure = Failure::Other;
    std::string message;  // the system's own text
};

template <class T>
using FileResult = std::expected<T, FileError>;

// Who may use a new file. Private: its owner only (POSIX mode 0600 or 0700;
// on Windows an access list granting the owner alone). Mode: the exact POSIX
// permission bits; on Windows, bits for group or others give the folder's
// inherited access and none give Private.
struct Permissions {
    std::optional<unsigned> mode;  // absent: 0666 less the umask / inherited
    static Permissions owner_only() { return {0600}; }
    bool is_owner_only() const { return mode && (*mode & 077) == 0; }
};

struct FileInfo {
    bool regular = false;
    std::uint64_t size = 0;
};

// An open file; closed when destroyed.
class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const;
    FileResult<FileInfo> info() const;
    // Reads up to out.size() bytes; 0 at the end of the file.
    FileResult<std::size_t> read(std::span<std::uint8_t> out);
    FileResult<void> write_all(std::span<const std::uint8_t> bytes);
    FileResult<void> write_all(std::string_view text);
    // Makes what was written durable (fsync, FlushFileBuffers).
    FileResult<void> flush();
    // Narrows who may use the file to its owner.
    FileResult<void> make_owner_only();
    FileResult<void> close();

#ifdef _WIN32
    using Native = void*;
    static inline const Native kNone = reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
#else
    using Native = int;
    static constexpr Native kNone = -1;
#endif
    explicit File(Native native) : native_(native) {}
    Native native() const { return native_; }

  private:
    Native native_ = kNone;
};

// Opens an existing file for reading without ever waiting for a writer (a
// FIFO or pipe) and without it becoming a controlling terminal. Symbolic links
// are followed; the type is checked by the caller on what was opened.
FileResult<File> open_for_reading(const std::filesystem::path& path);

// Creates `path`, which must not exist yet (a symbolic link there counts as
// existing and is not followed), for writing.
FileResult<File> create_new(const std::filesystem::path& path, Permissions permissions);

// Creates the folder `path`, which must not exist yet (Failure::Exists).
FileResult<void> create_folder(const std::filesystem::path& path, Permissions permissions);

// Takes the group's and others' access to `path` away (POSIX: their mode
// bits; Windows: a protected access list of the owner alone in its place).
FileResult<void> remove_others_access(const std::filesystem::path& path);

// Opens `path` for reading and writing, creating it when missing, but never
// through a symbolic link (Failure::SymbolicLink).
FileResult<File> open_or_create_no_follow(const std::filesystem::path& path,
                                          Permissions permissions);

// Renames `from` over `to` in one step: `to` is the old file or the new one,
// never missing or a mix.
FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` unless `to` exists (Failure::Exists), also when
// another program creates `to` at the same moment. Failure::NotSupported when
// the file system has no such rename; link_no_replace is the other way then.
FileResult<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to);
FileResult<void> link_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Makes the entries of `folder` durable after a rename, where the system
// needs that and allows it (best effort).
void sync_folder(const std::filesystem::path& folder);

// Removes `name` in `folder` if it is a regular file (not a link, not a
// folder), looked at and removed without following anything.
void remove_if_regular(const std::filesystem::path& folder, const std::string& name);

// This process's id, and whether the process with that id is running (true
// when that cannot be told).
std::uint64_t current_process_id();
bool process_running(std::uint64_t id);

// Fills `out` from the system's cryptographic random source, or fails; and
// the name of that source ("getrandom", "ProcessPrng", "BCryptGenRandom").
FileResult<void> random_bytes(std::span<std::uint8_t> out);
std::string_view random_source();

// Whether only the owner may use `path` (no permission bits for group or
// others; on Windows a protected access list that lets in the current user alone).
FileResult<bool> is_owner_only(const std::filesystem::path& path);

#ifdef _WIN32
// The system's message text for a Windows error number, with the number.
std::string windows_error_text(unsigned long code);
#endif

// A failure as the shared error type: "<what> <path>: <system text>".
Error describe(std::string_view what, const std::filesystem::path& path, const FileError& error);

}  // namespace zv::support::file_ops
