#pragma once
// Paths and the shell's text. The shell keeps paths as UTF-8 text (pages,
// configuration, archive entries, messages); the system keeps them as its own
// (bytes on POSIX, UTF-16 on Windows). These two are where one becomes the
// other, in a POSIX form (utf8_path_posix.cpp) and a Win32 form
// (utf8_path_win32.cpp).
//
// A std::filesystem::path made straight from a std::string is not UTF-8 on
// Windows: libstdc++ reads the bytes in the C library's locale (each byte one
// character in the "C" locale, whatever the process's code page), so
// "Jos\xC3\xA9" would name "Jos" and U+00C3 U+00A9. Text goes through
// path_from_utf8 instead; ASCII literals (".zoom.json") read the same
// either way.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::support {

// The path that UTF-8 `text` names. POSIX: its bytes as they are. Windows: its
// UTF-16 form, a byte that is not part of well-formed UTF-8 read as U+FFFD (as
// the system's own narrow calls read it); never throws.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text. POSIX: its bytes as they are (a name need not be
// text; text::is_valid_utf8 tells). Windows: a lone surrogate (a name no UTF-8
// can hold) comes out as U+FFFD; never throws, unlike path::u8string().
std::string utf8_from_path(const std::filesystem::path& path);

#ifdef _WIN32
// The UTF-8 form of the system's UTF-16 text (a lone surrogate as U+FFFD).
std::string utf8_from_wide(std::wstring_view wide);
#endif

}  // namespace zv::support
