// The Win32 form of the file layer. Paths go to the wide ("W") calls as the
// UTF-16 they hold; handles are opened so that other readers and the atomic
// replace of a file can go on while one is open.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the others depend on its declarations.
#include <aclapi.h>
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

namespace zv::support::file_ops {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileError from_code(DWORD code) {
    Failure failure = Failure::Other;
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            failure = Failure::Exists;
            break;
        // ERROR_NOT_SAME_DEVICE comes from a move or hard link across volumes; like the other two,
        // it means that this way cannot work here.
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SAME_DEVICE:
            failure = Failure::NotSupported;
            break;
        default:
            break;
    }
    return {failure, windows_error_text(code)};
}

std::unexpected<FileError> last_error() { return std::unexpected(from_code(GetLastError())); }

struct HandleCloser {
    void operator()(void* h) const { CloseHandle(h); }
};
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The current user's SID, as the process token names it.
std::vector<std::uint8_t> current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    std::unique_ptr<void, HandleCloser> token(raw);
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it only fills in the size needed. A size
    // still at 0 means that it failed for another reason.
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    if (size == 0 || !GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = GetLengthSid(user->User.Sid);
    // TOKEN_USER holds a pointer into `buffer`, which is gone after the return, so the bytes of
    // the SID itself are copied out.
    std::vector<std::uint8_t> sid(length);
    if (!CopySid(length, sid.data(), user->User.Sid)) return {};
    return sid;
}

// An access list with one entry: everything for the current user. Protected
// (nothing inherited from the folder), so nobody else is let in.
struct OwnerOnlyAcl {
    // After build the members point at one another: attributes to descriptor, and descriptor to
    // the list inside acl. The object must then stay where it is, uncopied and unmoved, and
    // outlive the call that uses it.
    std::vector<std::uint8_t> sid;
    std::vector<std::uint8_t> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    bool build() {
        sid = current_user_sid();
        if (sid.empty()) return false;
        // ACCESS_ALLOWED_ACE already counts the first DWORD of the SID as SidStart, so one DWORD
        // comes off. With a 28-byte SID this is 8 + 12 - 4 + 28 = 44 bytes.
        const DWORD size =
            sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid.data());
        acl.assign(size, 0);
        auto* list = reinterpret_cast<ACL*>(acl.data());
        if (!InitializeAcl(list, size, ACL_REVISION)) return false;
        // The inherit flags matter on a folder: what is created inside it later takes over this
        // entry. On a file they have no effect.
        if (!AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                   FILE_ALL_ACCESS, sid.data()))
            return false;
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return false;
        if (!SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE)) return false;
        if (!SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return false;
        attributes = {sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
        return true;
    }
    ACL* list() { return reinterpret_cast<ACL*>(acl.data()); }
};

// The security attributes count only when the call really creates the file; with OPEN_ALWAYS an
// existing file keeps its access list. For a mode such as 0644, or none, `attributes` stays null
// and the new file gets the folder's inherited access.
FileResult<File> create(const std::filesystem::path& path, DWORD access, DWORD disposition,
                        Permissions permissions, DWORD flags) {
    OwnerOnlyAcl owner_only;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (permissions.is_owner_only()) {
        if (!owner_only.build()) return last_error();
        attributes = &owner_only.attributes;
        // WRITE_DAC lets make_owner_only set the access list through this handle later.
        access |= WRITE_DAC;
    }
    const HANDLE h = CreateFileW(path.c_str(), access, kShareAll, attributes, disposition,
                                 FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return File(h);
}

}  // namespace

// On an English system, code 5 gives "Access is denied. (os error 5)": the system's text ends in a
// line break, which is trimmed first. A code without a text gives "Unknown error" and the number.
std::string windows_error_text(unsigned long code) {
    LPWSTR buffer = nullptr;
    // The call allocates the text itself, so it is given the address of `buffer`, and LocalFree
    // must release the result. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
    // arguments are supplied for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) {
        text = utf8_from_wide(std::wstring_view(buffer, length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
    } else {
        text = "Unknown error";
    }
    if (buffer) LocalFree(buffer);
    return text + " (os error " + std::to_string(code) + ")";
}

FileResult<FileInfo> File::info() const {
    // Pipes and character devices (NUL, CON, COM1) are not regular files.
    const DWORD type = GetFileType(native_);
    if (type != FILE_TYPE_DISK) {
        // FILE_TYPE_UNKNOWN is both a valid answer and the sign of an error; only the last-error
        // number tells them apart.
        if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return last_error();
        return FileInfo{false, 0};
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(native_, &data)) return last_error();
    const bool regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32.
    // High 1 and low 5 give 4294967301.
    return FileInfo{regular,
                    (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

FileResult<std::size_t> File::read(std::span<std::uint8_t> out) {
    DWORD got = 0;
    // ReadFile counts in 32 bits. Without the cap, a buffer of exactly 4 GiB would become a
    // request for 0 bytes, and the answer would look like the end of the file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    if (!ReadFile(native_, out.data(), want, &got, nullptr)) {
        // A pipe whose writer has closed its end counts as the normal end of input, as it does for
        // read on POSIX.
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
        return last_error();
    }
    return static_cast<std::size_t>(got);
}

FileResult<void> File::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(native_, bytes.data(), want, &wrote, nullptr)) return last_error();
        bytes = bytes.subspan(wrote);
    }
    return {};
}

FileResult<void> File::write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

FileResult<void> File::flush() {
    if (!FlushFileBuffers(native_)) return last_error();
    return {};
}

FileResult<void> File::make_owner_only() {
    OwnerOnlyAcl owner_only;
    if (!owner_only.build()) return last_error();
    // SetSecurityInfo returns its error code instead of leaving it for GetLastError, so rc goes to
    // from_code. The handle must have been opened with WRITE_DAC.
    const DWORD rc = SetSecurityInfo(
        native_, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, owner_only.list(), nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(from_code(rc));
    return {};
}

FileResult<void> File::close() {
    if (native_ == kNone) return {};
    const BOOL ok = CloseHandle(native_);
    // Cleared even when CloseHandle fails, so that the destructor does not close the handle again.
    native_ = kNone;
    if (!ok) return last_error();
    return {};
}

FileResult<File> open_for_reading(const std::filesystem::path& path) {
    // Folders open too (backup semantics), so that the caller can say what
    // they are; a busy pipe fails at once instead of waiting.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return File(h);
}

FileResult<File> create_new(const std::filesystem::path& path, Permissions permissions) {
    // CREATE_NEW refuses any existing name, a symbolic link included.
    return create(path, GENERIC_WRITE, CREATE_NEW, permissions, FILE_FLAG_OPEN_REPARSE_POINT);
}

FileResult<void> create_folder(const std::filesystem::path& path, Permissions permissions) {
    OwnerOnlyAcl owner_only;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (permissions.is_owner_only()) {
        if (!owner_only.build()) return last_error();
        attributes = &owner_only.attributes;
    }
    if (!CreateDirectoryW(path.c_str(), attributes)) {
        // Saved first, because GetFileAttributesW below may overwrite the last error.
        const DWORD code = GetLastError();
        // A drive ("C:", "C:\\") or another existing folder may answer with
        // another code than ERROR_ALREADY_EXISTS.
        const DWORD existing = GetFileAttributesW(path.c_str());
        // from_code could report such a code as Other. When a folder is there, the caller gets
        // Exists, but with the system's text for the code that CreateDirectoryW gave.
        if (code != ERROR_ALREADY_EXISTS && existing != INVALID_FILE_ATTRIBUTES &&
            (existing & FILE_ATTRIBUTE_DIRECTORY))
            return std::unexpected(FileError{Failure::Exists, windows_error_text(code)});
        return std::unexpected(from_code(code));
    }
    return {};
}

FileResult<void> remove_others_access(const std::filesystem::path& path) {
    OwnerOnlyAcl owner_only;
    if (!owner_only.build()) return last_error();
    std::wstring name = path.wstring();
    const DWORD rc =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, owner_only.list(), nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(from_code(rc));
    return {};
}

FileResult<File> open_or_create_no_follow(const std::filesystem::path& path,
                                          Permissions permissions) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, so nothing behind it
    // is opened or created; the attributes read from the handle then show whether it was a link.
    // WRITE_DAC is asked for whatever the permissions are, so that make_owner_only can follow.
    auto file = create(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, OPEN_ALWAYS, permissions,
                       FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) return file;
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(file->native(), &data)) return last_error();
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return std::unexpected(FileError{Failure::SymbolicLink, "it is a symbolic link"});
    return file;
}

FileResult<void> replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Not ReplaceFileW: it would give the new file the old one's access list,
    // and a file narrowed to its owner must stay so.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

// MOVEFILE_COPY_ALLOWED is left out as well: a move to another volume fails as NotSupported
// instead of turning into a copy and a delete, which would not be one step.
FileResult<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the rename fails on an existing name;
    // the check and the rename are one step in the file system.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
}

FileResult<void> link_no_replace(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    // CreateHardLinkW takes the new name first, the reverse of link on POSIX. It fails when `to`
    // exists, and `from` is then left in place.
    if (!CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return last_error();
    DeleteFileW(from.c_str());
    return {};
}

void sync_folder(const std::filesystem::path&) {
    // MOVEFILE_WRITE_THROUGH already made the rename durable.
}

void remove_if_regular(const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path path = folder / path_from_utf8(name);
    // These are the attributes of the name itself: a link shows its own reparse flag, not what its
    // target is, and so is left alone.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    DeleteFileW(path.c_str());
}

std::uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_running(std::uint64_t id) {
    // Process ids are 32 bits wide here. Without the upper bound, 4294967297 would be cut to 1 and
    // ask about another process.
    if (id == 0 || id > 0xffffffffULL) return false;
    const HANDLE h =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's, still there
    // A process object stays as long as somebody holds a handle to it, so opening it does not
    // prove that the process runs. It becomes signaled at exit; a wait of 0 that times out means
    // still running. The wait needs SYNCHRONIZE.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

namespace {
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is what the
// system's own libraries use; BCryptGenRandom with the system's preferred
// generator is the same source behind a longer call, for systems without it.
ProcessPrngFn process_prng() {
    // Looked up once, on the first call, and safely when threads race for it. The module is not
    // freed, so the pointer stays valid. A null result is kept too, so random_source names the
    // same source that random_bytes uses.
    static const ProcessPrngFn fn = [] {
        HMODULE module =
            LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module ? reinterpret_cast<ProcessPrngFn>(
                            reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")))
                      : nullptr;
    }();
    return fn;
}
}  // namespace

std::string_view random_source() { return process_prng() ? "ProcessPrng" : "BCryptGenRandom"; }

FileResult<void> random_bytes(std::span<std::uint8_t> out) {
    if (const auto prng = process_prng()) {
        if (!prng(out.data(), out.size())) return last_error();  // documented never to fail
        return {};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // The length parameter is 32 bits wide, so a large request goes in chunks of at most 1
        // GiB. A call fills its whole chunk or fails, which is why `done` can advance by the full
        // chunk.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // An NTSTATUS is negative on failure. It is not a last-error number, so it goes into the
        // message directly and not through from_code.
        if (status < 0)
            return std::unexpected(FileError{
                Failure::Other, "BCryptGenRandom failed: status " + std::to_string(status)});
        done += chunk;
    }
    return {};
}

FileResult<bool> is_owner_only(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return std::unexpected(from_code(rc));
    // `dacl` points into this descriptor, which must therefore live until the last entry has been
    // looked at.
    std::unique_ptr<void, LocalFreer> descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(raw, &control, &revision)) return last_error();
    // A null list lets everybody in, and an unprotected one can take on entries from the folder
    // above, so neither counts.
    if (!dacl || !(control & SE_DACL_PROTECTED)) return false;
    const auto sid = current_user_sid();
    if (sid.empty()) return last_error();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return last_error();
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // SidStart is the first DWORD of a SID stored inside the entry, so its address serves as
        // the SID. A single grant to anybody else settles the answer.
        if (!EqualSid(reinterpret_cast<PSID>(&allowed->SidStart),
                      const_cast<std::uint8_t*>(sid.data())))
            return false;
    }
    // An empty list grants access to nobody, so it does not count as the owner's alone.
    return dacl->AceCount > 0;
}

}  // namespace zv::support::file_ops
#endif
