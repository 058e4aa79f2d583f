#pragma once
// What the tests build around the code that differs between POSIX and Windows:
// private temporary folders, processes that have ended or still run, files that
// are not regular (a FIFO or pipe nobody writes to, a device that never ends).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zv::test_os {

inline std::uint64_t process_id() { return support::file_ops::current_process_id(); }

// Whether symbolic links can be made in `folder` (wine 8 makes none; Windows
// only with the privilege or in developer mode).
inline bool can_make_symlinks(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto probe = folder / "symlink-probe";
    std::filesystem::create_symlink(folder / "absent", probe, ec);
    if (ec) return false;
    std::filesystem::remove(probe, ec);
    return true;
}

#ifdef _WIN32
// Wine runs the Windows programs here; it keeps no access lists of its own on
// files (it maps them to Unix mode bits and reports a made-up list), so the
// tests cannot see an owner-only access list there.
inline bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

// Mode 0600 exactly, or on Windows an access list for the owner alone (not
// checked under wine, see above).
inline void expect_owner_only(const std::filesystem::path& file, unsigned mode = 0600) {
#ifdef _WIN32
    (void)mode;
    if (under_wine()) return;
    auto owner_only = support::file_ops::is_owner_only(file);
    ASSERT_TRUE(owner_only) << owner_only.error().message;
    EXPECT_TRUE(*owner_only) << file;
#else
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, mode) << file;
#endif
}

// A new folder "<prefix>XXXXXX" (UTF-8) in the system's temporary folder.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint8_t bytes[6];
        if (!support::file_ops::random_bytes(bytes)) break;
        std::string name = prefix;
        for (std::uint8_t b : bytes) name += "0123456789abcdefghijklmnopqrstuv"[b % 32];
        const auto path = std::filesystem::temp_directory_path() / support::path_from_utf8(name);
        if (support::file_ops::create_folder(path, {})) return path;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

#ifdef _WIN32
// A child process (a system program, held suspended so that it does nothing),
// ended and reaped when this goes.
class ChildProcess {
  public:
    ChildProcess() {
        wchar_t command[] = L"cmd.exe /c exit 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                            nullptr, &startup, &info_))
            throw std::runtime_error("cannot start a child process");
    }
    ~ChildProcess() { end(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    std::uint64_t id() const { return info_.dwProcessId; }
    void end() {
        if (!info_.hProcess) return;
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
        info_.hProcess = nullptr;
    }

  private:
    PROCESS_INFORMATION info_{};
};

// The id of a process that has ended (and was reaped).
inline std::uint64_t ended_process_id() {
    ChildProcess child;
    const auto id = child.id();
    child.end();
    return id;
}

// A pipe that nobody writes to, kept open while this lives; its name opens as
// a file.
class SilentPipe {
  public:
    SilentPipe(const std::filesystem::path&, const std::string& name)
        : path_("\\\\.\\pipe\\" + name + "-" + std::to_string(process_id())) {
        handle_ = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 0, 0, 0,
                                   nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a pipe");
    }
    ~SilentPipe() { CloseHandle(handle_); }
    SilentPipe(const SilentPipe&) = delete;
    SilentPipe& operator=(const SilentPipe&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    HANDLE handle_;
};

// A device that reads forever.
inline std::filesystem::path endless_device() { return "NUL"; }
#else
inline std::uint64_t ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::uint64_t>(child);
}

// A FIFO nobody writes to, in `folder`.
class SilentPipe {
  public:
    SilentPipe(const std::filesystem::path& folder, const std::string& name)
        : path_(folder / name) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO");
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::filesystem::path endless_device() { return "/dev/zero"; }
#endif

}  // namespace zv::test_os
