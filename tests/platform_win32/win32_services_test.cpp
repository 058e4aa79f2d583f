#include "platform/win32/win32_services.hpp"

#include <windows.h>
// windows.h first: shellapi.h depends on its declarations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "os_test_support.hpp"
#include "support/file_ops.hpp"
#include "support/random.hpp"
#include "update/installer.hpp"
#include "update/win32/installer_launch.hpp"

namespace zv::platform::win32 {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Sets (or with nullptr removes) a variable of this process for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
        std::array<wchar_t, 32768> old{};
        const DWORD length = GetEnvironmentVariableW(name, old.data(), old.size());
        if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND)
            old_ = std::wstring(old.data(), length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
    for (std::string text : {"", "plain", "p\xC3\xA4th \xE2\x9C\x93", "clef \xF0\x9D\x84\x9E"}) {
        auto wide = to_wide(text);
        ASSERT_TRUE(wide) << text;
        EXPECT_EQ(to_utf8(*wide), text);
    }
    EXPECT_EQ(*to_wide("\xF0\x9D\x84\x9E"), std::wstring(L"\xD834\xDD1E"));  // a surrogate pair
    for (std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80"}) EXPECT_FALSE(to_wide(bad)) << bad;
}

TEST(Win32Folders, KnownFoldersAreTheUsersOwnAndExist) {
    auto roaming = roaming_app_data_folder();
    auto local = local_app_data_folder();
    ASSERT_TRUE(roaming) << roaming.error().message;
    ASSERT_TRUE(local) << local.error().message;
    for (const fs::path& folder : {*roaming, *local}) {
        EXPECT_TRUE(folder.is_absolute()) << folder;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    EXPECT_NE(*roaming, *local);
    EXPECT_EQ(roaming->filename(), "Roaming");
    EXPECT_EQ(local->filename(), "Local");
}

TEST(Win32Folders, TheTemporaryFolderFollowsTmpWithoutATrailingSeparator) {
    auto plain = temp_folder();
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->is_absolute());
    EXPECT_TRUE(fs::is_directory(*plain));
    EXPECT_FALSE(plain->wstring().ends_with(L"\\"));

    const fs::path mine = test_os::make_temp_folder("zv-temp-\xC3\xA4-");
    {
        ScopedVariable tmp(L"TMP", (mine.wstring() + L"\\").c_str());
        auto moved = temp_folder();
        ASSERT_TRUE(moved) << moved.error().message;
        EXPECT_EQ(*moved, mine);
    }
    fs::remove_all(mine);
}

TEST(Win32Environment, VariablesReadAsUtf8) {
    struct Case {
        const wchar_t* value;  // nullptr: not set
        std::optional<std::string> expected;
    };
    const std::wstring long_value(5000, L'x');
    const Case cases[] = {
        {nullptr, std::nullopt},
        {L"", std::string()},
        {L"C:\\Program Files\\Zorvane", "C:\\Program Files\\Zorvane"},
        {L"gr\u00FC\u00DF \u2713", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93"},
        {long_value.c_str(), std::string(5000, 'x')},  // longer than the first buffer
    };
    for (const auto& c : cases) {
        ScopedVariable variable(L"ZV_TEST_VARIABLE", c.value);
        EXPECT_EQ(environment_variable("ZV_TEST_VARIABLE"), c.expected);
    }
    EXPECT_EQ(environment_variable(""), std::nullopt);
}

TEST(Win32Random, TheSystemSourceFillsEveryByte) {
    // Wine 8 has no bcryptprimitives.dll; BCryptGenRandom is the same source.
    const std::string source(support::file_ops::random_source());
    if (test_os::under_wine())
        EXPECT_THAT(source, ::testing::AnyOf("ProcessPrng", "BCryptGenRandom"));
    else
        EXPECT_EQ(source, "ProcessPrng");
    RecordProperty("random_source", source);

    std::vector<std::uint8_t> a(4096), b(4096);
    ASSERT_TRUE(random::fill(a));
    ASSERT_TRUE(random::fill(b));
    EXPECT_NE(a, b);
    // Every byte value turns up in 4 KiB of random bytes (a miss has odds of about 2^-14).
    std::array<bool, 256> seen{};
    for (auto byte : a) seen[byte] = true;
    EXPECT_GE(std::count(seen.begin(), seen.end(), true), 240);
    EXPECT_TRUE(random::fill(std::span<std::uint8_t>()));
}

TEST(Win32Errors, SystemMessagesCarryTheNumber) {
    EXPECT_THAT(system_error_message(ERROR_FILE_NOT_FOUND), EndsWith("(os error 2)"));
    EXPECT_THAT(system_error_message(ERROR_ACCESS_DENIED), EndsWith("(os error 5)"));
    EXPECT_THAT(system_error_message(ERROR_FILE_NOT_FOUND), ::testing::Not(HasSubstr("\n")));
}

TEST(Win32Exit, TheProcessEndsWithTheGivenStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (unsigned status : {0u, 7u, 101u})
        EXPECT_EXIT(exit_process(status), ::testing::ExitedWithCode(static_cast<int>(status)), "")
            << status;
}

// The real parser of Windows command lines gives back what the installer
// command lines quote.
TEST(Win32CommandLine, QuotedArgumentsComeBackFromCommandLineToArgvW) {
    const std::vector<std::string> args = {"plain",      "with space",          "",
                                           "say \"hi\"", "C:\\Program Files\\", "back\\\\\"q",
                                           "tab\there",  "gr\xC3\xBC\xC3\x9F"};
    std::string line = "program.exe";
    for (const auto& a : args) line += " " + update::quote_windows_argument(a);
    auto wide = to_wide(line);
    ASSERT_TRUE(wide);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(wide->c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> parsed;
    for (int i = 1; i < count; ++i) parsed.push_back(to_utf8(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(parsed, args);
}

TEST(Win32Launch, ShellExecuteStartsProgramsAndNamesWhatFailed) {
    const auto system = environment_variable("SystemRoot");
    ASSERT_TRUE(system);
    EXPECT_GT(shell_open(*system + "\\System32\\cmd.exe", "/c exit 0"), 32);

    update::InstallPlan missing;
    missing.program = (test_os::make_temp_folder("zv-launch-") / "absent.exe").string();
    auto launched = update::win32::launch_installer(missing);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message, "The system cannot find the file specified. (os error 2)");
    fs::remove_all(fs::path(missing.program).parent_path());
}

}  // namespace
}  // namespace zv::platform::win32
