#pragma once
// Names with characters beyond ASCII, as UTF-8 text and as the UTF-16 that
// Windows keeps: a user's folder, a download, CJK, an emoji (a surrogate pair
// in UTF-16) and all of them at once.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::test_names {

struct Utf8Name {
    std::string_view utf8;
    std::u16string_view utf16;
};

inline constexpr Utf8Name kUtf8Names[] = {
    {"Jos\xC3\xA9", u"Jos\u00E9"},
    {"\xC3\x9C"
     "berblick.pdf",
     u"\u00DCberblick.pdf"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},
    {"Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 notes.txt",
     u"Zo\u00EB \u65E5\u672C \U0001F600 notes.txt"},
};

// How the system holds the name: UTF-16 on Windows, the UTF-8 bytes on POSIX.
inline std::filesystem::path::string_type native_form(const Utf8Name& name) {
#ifdef _WIN32
    return std::wstring(name.utf16.begin(), name.utf16.end());
#else
    return std::string(name.utf8);
#endif
}

}  // namespace zv::test_names
