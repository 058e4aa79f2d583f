#pragma once
// Windows services the shell needs outside the web view: the user's known
// folders and starting a program through the Windows shell's "open" verb.
// Built only by the Windows toolchain (mingw-w64: link shell32, ole32 and uuid).
#include <cstdint>
#include <filesystem>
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

// ShellExecuteW(nullptr, "open", program, parameters, no working folder, SW_SHOW).
// Returns the raw result: above 32 means the program was started.
std::intptr_t shell_open(std::string_view program, std::string_view parameters);

// The system's message text for a Windows error number.
std::string system_error_message(unsigned long code);

}  // namespace zv::platform::win32
