// The application manifest makes UTF-8 the process's code page, so the narrow
// calls of the C library (and of libraries that use them, as curl does for
// its certificate file) take the UTF-8 text the shell keeps, as on Linux.
#include <windows.h>
// windows.h first: the others depend on its declarations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os_test_support.hpp"
#include "utf8_names.hpp"

namespace zv::platform::win32 {
namespace {

namespace fs = std::filesystem;

using test_names::kUtf8Names;
using test_names::native_form;

// The names in `folder` as the system's wide calls list them.
std::vector<std::wstring> wide_names(const fs::path& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW((folder.wstring() + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

TEST(CodePage, TheProgramRunsWithUtf8AsItsCodePage) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetOEMCP(), static_cast<UINT>(CP_UTF8));
}

TEST(CodePage, TheCLibrarysNarrowFileCallsTakeUtf8Names) {
    const fs::path folder = test_os::make_temp_folder("zv-code-page-");
    const std::string root = folder.string();  // UTF-8 in libstdc++ on Windows
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const std::string file = root + "\\" + std::string(name.utf8);
        const std::string renamed = file + " (renamed)";
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("written by fopen", f);
        std::fclose(f);
        EXPECT_EQ(wide_names(folder), std::vector<std::wstring>{native_form(name)});

        { std::ofstream(file, std::ios::app) << ", then by an ofstream"; }
        std::ifstream in(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "written by fopen, then by an ofstream");
        in.close();

        ASSERT_EQ(std::rename(file.c_str(), renamed.c_str()), 0);
        EXPECT_EQ(wide_names(folder), std::vector<std::wstring>{native_form(name) + L" (renamed)"});
        ASSERT_EQ(std::remove(renamed.c_str()), 0);
        EXPECT_TRUE(wide_names(folder).empty());
    }
    fs::remove_all(folder);
}

TEST(CodePage, TheEnvironmentsNarrowFormIsUtf8) {
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        ASSERT_EQ(_putenv(("ZV_CODE_PAGE_NAME=" + std::string(name.utf8)).c_str()), 0);
        wchar_t value[64] = {};
        ASSERT_GT(GetEnvironmentVariableW(L"ZV_CODE_PAGE_NAME", value, 64), 0u);
        EXPECT_EQ(std::wstring(value), native_form(name));
        const char* narrow = std::getenv("ZV_CODE_PAGE_NAME");
        ASSERT_NE(narrow, nullptr);
        EXPECT_EQ(std::string(narrow), name.utf8);
    }
    _putenv("ZV_CODE_PAGE_NAME=");
}

}  // namespace
}  // namespace zv::platform::win32
