#pragma once
// Windows services the shell needs outside the web view: the user's known
// folders, the temporary folder, environment variables, starting a program
// through the Windows shell's "open" verb and ending the process. (The random
// source, ProcessPrng, is the file layer's: support/file_ops.)
// Built only by the Windows toolchain (mingw-w64: link shell32, ole32 and uuid).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace zv::platform::win32 {

// UTF-8 <-> UTF-16 for Windows API calls. Invalid UTF-8 is an error.
Result<std::wstring> to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// FOLDERID_RoamingAppData and FOLDERID_LocalAppData.
Result<std::filesystem::path> roaming_app_data_folder();
Result<std::filesystem::path> local_app_data_folder();

// The system's temporary folder (GetTempPathW: TMP, TEMP, USERPROFILE or the
// Windows folder, the first that is set), without a trailing separator.
Result<std::filesystem::path> temp_folder();

// An environment variable's value as UTF-8; nothing when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// Ends the process at once with `status`, after flushing the C streams; no
// destructors run (other threads may still be using what they would free).
[[noreturn]] void exit_process(unsigned status);

// ShellExecuteW(nullptr, "open", program, parameters, no working folder, SW_SHOW).
// Returns the raw result: above 32 means the program was started.
std::intptr_t shell_open(std::string_view program, std::string_view parameters);

// The system's message text for a Windows error number.
std::string system_error_message(unsigned long code);

}  // namespace zv::platform::win32
