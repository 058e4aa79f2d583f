// The updater's installer command lines, given to real installers: a tiny NSIS
// installer and a tiny MSI package (made by makensis and wixl at build time)
// record what they received, and the tests read that record.
#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "os_test_support.hpp"
#include "platform/win32/win32_services.hpp"
#include "update/installer.hpp"
#include "update/win32/installer_launch.hpp"

namespace zv::platform::win32 {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> fixture(const char* name) {
    std::ifstream in(fs::path(ZV_TEST_INSTALLERS) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

update::ReleaseInfo release(update::InstallMode mode, std::vector<std::string> args) {
    update::ReleaseInfo r;
    r.version = "1.1.0";
    r.running.product_name = "Zorvane";
    r.running.target = update::Target{"windows", "x86_64", "nsis"};
    r.running.args = std::move(args);
    r.settings.install_mode = mode;
    return r;
}

// The installers run on their own once started: wait (a long while at most)
// for what they leave.
template <class Fn>
auto wait_for(Fn&& probe) -> decltype(probe()) {
    for (int i = 0; i < 1200; ++i) {
        if (auto found = probe()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return probe();
}

// The installer's record, once it opens and holds something. The installer
// renames it into place whole, yet under wine a read right after the name
// appeared has come back empty.
std::optional<std::string> read_record(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return std::nullopt;
    return text.str();
}

class InstallerLaunch : public ::testing::Test {
  protected:
    void SetUp() override { temp_root_ = test_os::make_temp_folder("zv-installer-launch-"); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(temp_root_, ec);
    }
    fs::path temp_root_;
};

TEST_F(InstallerLaunch, NsisInstallerReceivesTheUpdateCommandLine) {
    struct Case {
        update::InstallMode mode;
        std::vector<std::string> args;
        std::string expected;  // after the installer's own quoted path
    };
    const Case cases[] = {
        {update::InstallMode::Passive, {}, "/P /UPDATE /R /ARGS"},
        {update::InstallMode::Quiet, {"--minimized"}, "/S /UPDATE /R /ARGS --minimized"},
        {update::InstallMode::BasicUi,
         {"--profile", "work space", "say \"hi\""},
         "/UPDATE /ARGS --profile \"work space\" \"say \\\"hi\\\"\""},
    };
    const auto bytes = fixture("record.exe");
    ASSERT_GT(bytes.size(), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto plan = update::prepare_install(release(c.mode, c.args), bytes, temp_root_);
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->parameters, c.expected);
        ASSERT_TRUE(update::win32::launch_installer(*plan));
        const auto received = wait_for([&] { return read_record(plan->folder / "received.txt"); });
        ASSERT_TRUE(received) << "the installer wrote no record";
        EXPECT_EQ(*received, "\"" + plan->program + "\" " + c.expected);
    }
}

// The MSI records the properties it was given in HKCU\Software\ZorvaneInstallerTest.
constexpr wchar_t kRecordKey[] = L"Software\\ZorvaneInstallerTest";

std::optional<std::string> recorded(const wchar_t* name) {
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kRecordKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return to_utf8(value);
}

// Runs msiexec with the given parameters to its end; again while the install
// it follows still holds the installer (ERROR_INSTALL_ALREADY_RUNNING).
DWORD run_msiexec(const std::string& parameters) {
    DWORD code = ERROR_INSTALL_ALREADY_RUNNING;
    for (int attempt = 0; attempt < 600 && code == ERROR_INSTALL_ALREADY_RUNNING; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto wide = to_wide("msiexec.exe " + parameters);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!wide || !CreateProcessW(nullptr, wide->data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &info))
            return GetLastError();
        WaitForSingleObject(info.hProcess, INFINITE);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return code;
}

TEST_F(InstallerLaunch, MsiPackageReceivesTheUpdateProperties) {
    struct Case {
        std::vector<std::string> args;
        bool wine_reads_it;  // see below
    };
    const Case cases[] = {
        {{"--minimized"}, true},
        {{"--profile", "work"}, true},
        // msiexec reads a doubled quote in a quoted value as one quote; wine's
        // msiexec does not, so there only Windows can show the value whole.
        {{"--profile", "work space"}, false},
    };
    const auto bytes = fixture("record.msi");
    ASSERT_GT(bytes.size(), 8u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        RegDeleteKeyW(HKEY_CURRENT_USER, kRecordKey);
        auto plan = update::prepare_install(release(update::InstallMode::Passive, c.args), bytes,
                                            temp_root_);
        ASSERT_TRUE(plan) << plan.error().message;
        const auto system_root = environment_variable("SYSTEMROOT");
        ASSERT_TRUE(system_root);
        EXPECT_EQ(plan->program, *system_root + "\\System32\\msiexec.exe");
        ASSERT_TRUE(update::win32::launch_installer(*plan));

        const auto autolaunch = wait_for([] { return recorded(L"AUTOLAUNCHAPP"); });
        ASSERT_TRUE(autolaunch) << "msiexec installed nothing with: " << plan->parameters;
        EXPECT_EQ(*autolaunch, "True");
        EXPECT_EQ(recorded(L"UILevel"), "3");  // /passive: the basic interface
        std::string joined;
        for (const auto& a : c.args)
            joined += (joined.empty() ? "" : " ") + update::quote_windows_argument(a);
        if (c.wine_reads_it || !test_os::under_wine())
            EXPECT_EQ(recorded(L"LAUNCHAPPARGS"), joined);
        else
            RecordProperty("wine_LAUNCHAPPARGS", recorded(L"LAUNCHAPPARGS").value_or("(none)"));

        // Removed again, so that the next case installs afresh.
        EXPECT_EQ(run_msiexec("/x \"" + plan->installer_file.string() + "\" /quiet"), 0u);
    }
}

}  // namespace
}  // namespace zv::platform::win32
