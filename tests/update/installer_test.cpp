/*
 * Exercises the step that turns package bytes into an install plan: the format is recognised by
 * its first bytes, zips are unpacked, the installer is written into a folder of its own and the
 * command line is built for NSIS, MSI or Debian. Helpers build real zip archives, a release with
 * fixed name, version and arguments, and a parser for Windows command lines. The tests can
 * therefore compare files on disk and parsed arguments as well as strings. The plans are only
 * inspected; no installer is started.
 */
#include "update/installer.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>

#include "os_test_support.hpp"
#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"
#include "test_env.hpp"
#include "update/messages.hpp"
#include "utf8_names.hpp"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A literal passed here becomes a string_view that ends at its first NUL, so content with a NUL
// inside needs a std::string built with an explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct ZipEntry {
    std::string name;
    std::string content;
    // When set, the entry is marked as a symbolic link and content holds the link's target.
    bool symlink = false;
};

#ifdef _WIN32
// Windows has no Python here: libzip writes the archive, names as given and
// Unix type bits in the external attributes, as Python's zipfile does below.
std::vector<std::uint8_t> make_zip(const fs::path&, const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // No initial data and length 0 give a buffer that grows in memory, so the archive never
    // touches the disk and the folder parameter stays unused.
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (!archive) return {};
    // zip_close gives up the archive's hold on the source. The extra reference taken here keeps
    // the buffer alive so its bytes can be read back, and zip_source_free drops it at the end.
    zip_source_keep(out);
    for (const auto& e : entries) {
        // The final 0 leaves ownership with the caller. libzip reads the data only at zip_close,
        // so the entries must stay alive until then.
        zip_source_t* data = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
        // The Unix mode sits in the upper 16 bits. For a link, 0120777 is 0xA1FF, which shifted
        // becomes 0xA1FF0000; 0100644 marks a regular file.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (e.symlink ? 0120777u : 0100644u) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::vector<std::uint8_t> bytes;
    zip_source_open(out);
    // Seeking to the end makes the position equal to the size. Without the seek back to the start,
    // the read would find no bytes left.
    zip_source_seek(out, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(out)));
    zip_source_seek(out, 0, SEEK_SET);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}
#else
// Archives are written by Python's zipfile so that hostile names survive as given.
std::vector<std::uint8_t> make_zip(const fs::path& dir, const std::vector<ZipEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    // Three values in braces become a JSON array, which the script's loop unpacks as name, content
    // and link.
    for (const auto& e : entries) list.push_back({e.name, e.content, e.symlink});
    const fs::path out = dir / "archive.zip";
    // create_system 3 declares the entry as made on Unix, which is what gives the mode bits in
    // external_attr their meaning.
    const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, content, link in json.loads(sys.argv[2]):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = ((0o120777 if link else 0o100644) << 16)
        z.writestr(info, content)
)";
    std::string output;
    // The entries travel as one argument with no shell in between, so quotes and backslashes in
    // names need no escaping beyond JSON's.
    EXPECT_EQ(test::run({"python3", "-c", script, out.string(), list.dump()}, &output), 0)
        << output;
    auto text = test::read_text(out);
    // The archive must not stay in the folder: the tests for refused packages compare the complete
    // listing afterwards and would count it as a leftover.
    fs::remove(out);
    return bytes_of(text);
}
#endif

// The bundle type in the target does not settle the plan: a Windows release marked nsis still gets
// an MSI plan when the bytes are MSI. The second argument holds a space so that quoting shows up
// in the expected parameters.
ReleaseInfo release_for(const std::string& os, InstallMode mode = InstallMode::Passive) {
    ReleaseInfo r;
    r.version = "1.1.0";
    r.running.product_name = "Zorvane";
    r.running.target = Target{os, "x86_64", os == "windows" ? "nsis" : "deb"};
    r.running.args = {"--profile", "work space"};
    r.settings.install_mode = mode;
    return r;
}

// Folders are listed as well as files, at every depth, so even an empty folder left behind makes a
// test fail.
std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// CommandLineToArgvW's rules, for checking that quoted arguments come back intact.
std::vector<std::string> windows_argv(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        // A space or tab ends the argument only outside quotes.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes are special only in front of a quote. An even run gives half as many and
            // the quote switches quoting; an odd run also gives half, rounded down, and the quote
            // is literal. Three backslashes and a quote give 3 / 2 = 1 backslash, and the
            // remainder 1 adds the quote.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    // A doubled quote inside quotes stands for one literal quote and quoting goes
                    // on. The first is skipped here, the second by the shared step below.
                    arg += '"';
                    ++i;
                } else {
                    // The quote itself adds no character, but the argument has begun, so a bare
                    // pair of quotes yields an empty argument instead of none.
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

TEST(Installer, RecognisesPackagesByFirstBytes) {
    // Several Unknown rows are signatures one byte short: three bytes of the zip mark, seven of
    // the eight for MSI, and !<arch> without its newline. They check that a truncated input is
    // neither accepted nor read past its end.
    const std::pair<std::string, PackageFormat> cases[] = {
        {std::string("PK\x03\x04rest", 8), PackageFormat::Zip},
        {std::string("PK\x05\x06", 4), PackageFormat::Zip},
        {std::string("PK\x07\x08", 4), PackageFormat::Zip},
        {std::string("PK00PK\x03\x04", 8), PackageFormat::Zip},
        {std::string("PK\x01\x02", 4), PackageFormat::Unknown},
        {std::string("PK\x03", 3), PackageFormat::Unknown},
        {"MZ", PackageFormat::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageFormat::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), PackageFormat::Unknown},
        {"!<arch>\ndebian-binary", PackageFormat::Deb},
        {"!<arch>", PackageFormat::Unknown},
        {"M", PackageFormat::Unknown},
        {"", PackageFormat::Unknown},
    };
    for (const auto& [bytes, format] : cases)
        EXPECT_EQ(recognise_package(bytes_of(bytes)), format) << bytes;
}

TEST(Installer, CommandLinesByInstallMode) {
    struct Case {
        InstallMode mode;
        const char* nsis;
        const char* msi;
    } cases[] = {
        {InstallMode::BasicUi, "/UPDATE /ARGS", "/qb+"},
        {InstallMode::Quiet, "/S /UPDATE /R /ARGS", "/quiet"},
        {InstallMode::Passive, "/P /UPDATE /R /ARGS", "/passive"},
    };
    for (const auto& c : cases) {
        auto nsis =
            nsis_plan("C:\\Temp\\x\\Zorvane-1.1.0-installer.exe", c.mode, {"--a"}, {"/D=C:\\Z"});
        // The relaunch arguments follow /ARGS and the extra installer arguments come last. NSIS
        // needs that order for /D, which has to be the final parameter on the line.
        EXPECT_EQ(nsis.parameters, std::string(c.nsis) + " --a /D=C:\\Z");
        EXPECT_EQ(nsis.program, "C:\\Temp\\x\\Zorvane-1.1.0-installer.exe");
        EXPECT_EQ(nsis.kind, InstallerKind::Nsis);

        auto msi = msi_plan("C:\\Temp\\x\\Zorvane-1.1.0-installer.msi", c.mode, {"--a", "--b"},
                            {"ALLUSERS=1"}, "C:\\Windows");
        EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
        // The order is reversed for MSI: extra installer arguments come first, and the relaunch
        // arguments are packed into the single property LAUNCHAPPARGS, which closes the line.
        EXPECT_EQ(msi.parameters, "/i \"C:\\Temp\\x\\Zorvane-1.1.0-installer.msi\" " +
                                      std::string(c.msi) +
                                      " /promptrestart ALLUSERS=1 AUTOLAUNCHAPP=True "
                                      "LAUNCHAPPARGS=\"--a --b\"");
    }
    // With no Windows folder given, the plan falls back to the bare program name instead of a full
    // path to System32.
    EXPECT_EQ(msi_plan("x.msi", InstallMode::Passive, {}, {}, std::nullopt).program, "msiexec.exe");
}

TEST(Installer, ArgumentsSurviveWindowsCommandLineParsing) {
    const std::vector<std::string> args = {
        "plain", "with space", "", "say \"hi\"", "C:\\Program Files\\", "back\\\\\"q", "tab\there"};
    auto nsis = nsis_plan("setup.exe", InstallMode::Passive, args, {"/D=C:\\Program Files\\Z"});
    std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
    expected.insert(expected.end(), args.begin(), args.end());
    expected.push_back("/D=C:\\Program Files\\Z");
    EXPECT_EQ(windows_argv(nsis.parameters), expected);

    // msiexec reads a doubled quote inside a quoted property value as one quote and
    // hands the value to the relaunched shell, which parses it by the Windows rules.
    auto msi = msi_plan("x.msi", InstallMode::Passive, args, {}, std::nullopt);
    const std::string prefix = "LAUNCHAPPARGS=\"";
    const auto start = msi.parameters.find(prefix);
    ASSERT_NE(start, std::string::npos);
    ASSERT_TRUE(msi.parameters.ends_with("\""));
    // Cuts out the text between the property's opening quote and the final character, which the
    // assertion above has shown to be the closing quote.
    const std::string quoted = msi.parameters.substr(
        start + prefix.size(), msi.parameters.size() - start - prefix.size() - 1);
    std::string value;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // Removes the outer layer of quoting first. A lone quote would end the property early, so
        // each one must be followed by another; the pair is copied as one quote and the second
        // skipped. Only then can the inner layer be parsed.
        ASSERT_TRUE(quoted[i] != '"' || (i + 1 < quoted.size() && quoted[i + 1] == '"')) << quoted;
        value += quoted[i];
        if (quoted[i] == '"') ++i;
    }
    EXPECT_EQ(windows_argv(value), args);
}

TEST(Installer, WindowsPackagesAreWrittenAndPlanned) {
    TempDir temp;
    const auto mz = bytes_of("MZ\x90\x00 setup");
    auto plan = prepare_install(release_for("windows"), mz, temp.path());
    ASSERT_TRUE(plan) << plan.error().message;
    const std::string name = plan->folder.filename().string();
    const std::string prefix = "Zorvane-1.1.0-updater-";
    // The prefix has 22 characters, so the whole name must have 28, the last six letters or
    // digits. The prefix test comes first and stops the expression, which keeps the iterator
    // offset within the name.
    EXPECT_TRUE(name.starts_with(prefix) && name.size() == prefix.size() + 6 &&
                std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                            [](unsigned char c) { return std::isalnum(c) != 0; }))
        << name;
    EXPECT_EQ(plan->folder.parent_path(), temp.path());
    EXPECT_EQ(plan->installer_file, plan->folder / "Zorvane-1.1.0-installer.exe");
    EXPECT_EQ(test::read_text(plan->installer_file), std::string(mz.begin(), mz.end()));
    EXPECT_EQ(plan->parameters, "/P /UPDATE /R /ARGS --profile \"work space\"");

    const auto msi = bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12));
    auto msi_plan_ = prepare_install(release_for("windows"), msi, temp.path());
    ASSERT_TRUE(msi_plan_) << msi_plan_.error().message;
    EXPECT_EQ(msi_plan_->installer_file.filename(), "Zorvane-1.1.0-installer.msi");
    EXPECT_EQ(msi_plan_->kind, InstallerKind::Msi);
    // Both calls use the same release and parent folder, so the suffix has to differ for the two
    // plans not to share a folder.
    EXPECT_NE(msi_plan_->folder, plan->folder);
}

TEST(Installer, ZipHoldingSetupExeBecomesTheNsisPlan) {
    TempDir temp;
    const auto zip = make_zip(temp.path(), {{"readme.txt", "hi"}, {"setup.exe", "MZ installer"}});
    auto plan = prepare_install(release_for("windows"), zip, temp.path());
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->kind, InstallerKind::Nsis);
    // An installer taken from an archive keeps its entry name, while a bare package is written as
    // product, version and the suffix of its format.
    EXPECT_EQ(plan->installer_file.filename(), "setup.exe");
    EXPECT_EQ(test::read_text(plan->installer_file), "MZ installer");
    EXPECT_EQ(plan->parameters, "/P /UPDATE /R /ARGS --profile \"work space\"");
}

TEST(Installer, NamesBeyondAsciiKeepTheirNames) {
    using test_names::native_form;
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const std::string text(name.utf8);
        TempDir temp;
        // Archive entries are UTF-8 text.
        const auto zip = make_zip(
            temp.path(), {{text + "/readme.txt", "hi"}, {text + " setup.exe", "MZ installer"}});
        auto zipped = prepare_install(release_for("windows"), zip, temp.path());
        ASSERT_TRUE(zipped) << zipped.error().message;
        // Native strings are compared directly, because a narrow string would pass through the
        // system's code page on Windows.
        EXPECT_EQ(zipped->installer_file.filename().native(),
                  native_form(name) + fs::path(" setup.exe").native());
        EXPECT_EQ(test::read_text(zipped->installer_file), "MZ installer");
        EXPECT_EQ(test::read_text(zipped->folder / native_form(name) / "readme.txt"), "hi");
        // The program to start is named in UTF-8 text too.
        EXPECT_EQ(support::path_from_utf8(zipped->program), zipped->installer_file);

        // So is the product the files are named after.
        ReleaseInfo release = release_for("windows");
        // The same name now arrives through the product name, which goes into both the folder and
        // the installer file, so both are checked.
        release.running.product_name = text;
        auto plan = prepare_install(release, bytes_of("MZ setup"), temp.path());
        ASSERT_TRUE(plan) << plan.error().message;
        EXPECT_EQ(plan->installer_file.filename().native(),
                  native_form(name) + fs::path("-1.1.0-installer.exe").native());
        EXPECT_TRUE(plan->folder.filename().native().starts_with(
            native_form(name) + fs::path("-1.1.0-updater-").native()));
        EXPECT_EQ(test::read_text(plan->installer_file), "MZ setup");
    }
}

TEST(Installer, LinuxInstallsDebianPackagesOnly) {
    TempDir temp;
    const auto deb = test::deb_package(100);
    auto plan = prepare_install(release_for("linux"), deb, temp.path());
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->kind, InstallerKind::Deb);
    EXPECT_EQ(plan->installer_file, plan->folder / "Zorvane-1.1.0-installer.deb");
    // A Debian plan names the package itself as the program and has no arguments.
    EXPECT_EQ(plan->program, plan->installer_file.string());
    EXPECT_TRUE(plan->arguments.empty());
    EXPECT_EQ(test::read_text(plan->installer_file), std::string(deb.begin(), deb.end()));
    test_os::expect_owner_only(plan->folder, 0700);

    const auto zip = make_zip(temp.path(), {{"zorvane_1.1.0_amd64.deb", "!<arch>\nx"}});
    auto zipped = prepare_install(release_for("linux"), zip, temp.path());
    ASSERT_TRUE(zipped) << zipped.error().message;
    EXPECT_EQ(zipped->installer_file.filename(), "zorvane_1.1.0_amd64.deb");
}

TEST(Installer, RefusedPackagesLeaveNothingBehind) {
    TempDir temp;
    // Both archives are built before the loop, and make_zip removes its output, so the folder is
    // empty when each case starts and whatever is found later came from prepare_install.
    const auto exe_zip = make_zip(temp.path(), {{"setup.exe", "MZ"}});
    const auto doc_zip = make_zip(temp.path(), {{"docs/setup.exe", "MZ"}, {"notes.txt", "x"}});
    struct Case {
        const char* name;
        std::string os;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"one byte", "linux", bytes_of("M"), std::string(msg::kInvalidBinaryFormat)},
        {"one byte on windows", "windows", bytes_of("M"), std::string(msg::kInvalidBinaryFormat)},
        {"empty", "windows", {}, std::string(msg::kInvalidBinaryFormat)},
        {"other P", "windows", bytes_of("PKZZ"), std::string(msg::kInvalidBinaryFormat)},
        {"windows installer on linux", "linux", bytes_of("MZ"),
         std::string(msg::kInvalidBinaryFormat)},
        {"debian package on windows", "windows", test::deb_package(),
         std::string(msg::kInvalidBinaryFormat)},
        {"zip without a linux installer", "linux", exe_zip, std::string(msg::kBinaryNotFound)},
        {"installer only in a sub-folder", "windows", doc_zip, std::string(msg::kBinaryNotFound)},
    };
    // Two kinds of refusal are told apart. Bytes of no known format, or of a format for the other
    // system, give kInvalidBinaryFormat. A zip that opens but has no fitting installer at its top
    // level gives kBinaryNotFound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = prepare_install(release_for(c.os), c.bytes, temp.path());
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message, c.message);
        EXPECT_TRUE(listing(temp.path()).empty());
    }
}

TEST(Installer, ZipSlipArchivesWriteNothing) {
    TempDir outer;
    // Packages are unpacked below tmp, one level inside the outer folder, so that a file escaping
    // by one or two levels still lands where the listings at the end of the loop can see it.
    const fs::path temp = outer.path() / "tmp";
    fs::create_directories(temp);
    // The first entry is an acceptable setup.exe each time, so the refusal must also leave no
    // trace of a good file that precedes the bad one. In the last case the link points two levels
    // above the unpack folder, which is the outer folder, and link/evil.txt would be written
    // through it.
    const std::vector<ZipEntry> hostile[] = {
        {{"setup.exe", "MZ"}, {"../evil.txt", "x"}},
        {{"setup.exe", "MZ"}, {"a/../../evil.txt", "x"}},
        {{"setup.exe", "MZ"}, {"..\\evil.txt", "x"}},
        {{"setup.exe", "MZ"}, {"/tmp/evil.txt", "x"}},
        {{"setup.exe", "MZ"}, {"C:/evil.txt", "x"}},
        {{"setup.exe", "MZ"}, {"link", "../..", true}, {"link/evil.txt", "x"}},
    };
    for (const auto& entries : hostile) {
        SCOPED_TRACE(entries[1].name);
        const auto zip = make_zip(outer.path(), entries);
        auto plan = prepare_install(release_for("windows"), zip, temp);
        ASSERT_FALSE(plan);
        // The error names the second entry. For the link case that is the link itself, so the
        // refusal comes before the file behind it is reached.
        EXPECT_TRUE(plan.error().message.starts_with("refusing the archive entry `" +
                                                     entries[1].name + "`"))
            << plan.error().message;
        EXPECT_TRUE(listing(temp).empty());
        EXPECT_EQ(listing(outer.path()), std::vector<fs::path>{temp});
    }
}

TEST(Installer, ShellExecuteMessages) {
    // ShellExecuteW signals success with a value above 32, so all codes tried here lie in its
    // failure range. Codes 27 and 31 share one message, and a code without a text of its own, such
    // as 1, is reported by number.
    EXPECT_EQ(shell_execute_error_message(0), "the system is out of memory or resources");
    EXPECT_EQ(shell_execute_error_message(27), msg::kNoAssociatedApplication);
    EXPECT_EQ(shell_execute_error_message(31), msg::kNoAssociatedApplication);
    EXPECT_EQ(shell_execute_error_message(29), "the DDE transaction failed");
    EXPECT_EQ(shell_execute_error_message(26), "a sharing violation occurred");
    EXPECT_EQ(shell_execute_error_message(32), "the specified DLL was not found");
    EXPECT_EQ(shell_execute_error_message(1), "ShellExecuteW failed with code 1");
}

}  // namespace
}  // namespace zv::update
