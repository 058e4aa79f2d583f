/*
 * Wraps Windows calls so that callers deal in UTF-8 text, paths and Result values. Text going into
 * the wide-character calls passes through to_wide, and environment values come back through
 * to_utf8. Folder lookups put the system's own message text into their errors. Nothing is cached,
 * so each call asks Windows again.
 */
#include "platform/win32/win32_services.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the shell headers depend on its declarations.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

namespace zv::platform::win32 {
namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* name) {
    PWSTR raw = nullptr;
    // Windows allocates the string and leaves freeing it to the caller, so both the failure and
    // the success path release it.
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr)) {
        if (raw) CoTaskMemFree(raw);
        return fail(std::string("the ") + name + " folder is not available: " +
                    system_error_message(static_cast<unsigned long>(hr)));
    }
    std::filesystem::path path(raw);
    CoTaskMemFree(raw);
    return path;
}

}  // namespace

Result<std::wstring> to_wide(std::string_view utf8) {
    // MultiByteToWideChar rejects a zero length, so without this an empty string would be reported
    // as invalid UTF-8.
    if (utf8.empty()) return std::wstring();
    // This first call only measures. The explicit length keeps a terminator out of the count: the
    // two bytes of "é" give size 1.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return fail("text is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

std::string to_utf8(std::wstring_view wide) { return support::utf8_from_wide(wide); }

Result<std::filesystem::path> roaming_app_data_folder() {
    return known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
}

Result<std::filesystem::path> local_app_data_folder() {
    return known_folder(FOLDERID_LocalAppData, "LocalAppData");
}

Result<std::filesystem::path> temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(buffer)), buffer);
    if (length == 0 || length >= std::size(buffer))
        return fail("the temporary folder is not available: " +
                    system_error_message(GetLastError()));
    // Stopping at three characters keeps a drive root whole: "C:\Temp\" becomes "C:\Temp", but
    // "C:\" stays.
    std::wstring text(buffer, length);
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return std::filesystem::path(text);
}

std::optional<std::string> environment_variable(std::string_view name) {
    auto wide_name = to_wide(name);
    if (!wide_name || wide_name->empty()) return std::nullopt;
    std::vector<wchar_t> value(256);
    for (;;) {
        // A zero length can mean unset or empty, and only the last error tells them apart, so a
        // stale code must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        // On success the length leaves out the terminator. A 300-character value first returns
        // 301, the buffer grows to that, and the next pass returns 300 and ends the loop.
        if (length < value.size()) return to_utf8(std::wstring_view(value.data(), length));
        value.resize(length);  // the size it needs, terminator included
    }
}

void exit_process(unsigned status) {
    // ExitProcess does not flush C stream buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    ExitProcess(status);
}

std::intptr_t shell_open(std::string_view program, std::string_view parameters) {
    auto wide_program = to_wide(program);
    auto wide_parameters = to_wide(parameters);
    if (!wide_program || !wide_parameters) return ERROR_INVALID_PARAMETER;
    const HINSTANCE result = ShellExecuteW(
        nullptr, L"open", wide_program->c_str(),
        wide_parameters->empty() ? nullptr : wide_parameters->c_str(), nullptr, SW_SHOW);
    // The HINSTANCE is a status number, not a handle to release.
    return reinterpret_cast<std::intptr_t>(result);
}

std::string system_error_message(unsigned long code) {
    return support::file_ops::windows_error_text(code);
}

}  // namespace zv::platform::win32
