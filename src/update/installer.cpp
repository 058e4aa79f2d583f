/*
 * Turns downloaded package bytes into a started installer. install_update checks the signature
 * before anything is parsed or written, then prepare_install chooses a format from the leading
 * bytes, makes a fresh folder and has the package written or unpacked there. The result is an
 * InstallPlan whose folder field tells install_update what to delete if the launch fails. Errors
 * travel as Result values, and a folder whose planning failed is removed by prepare_install. After
 * a successful launch the process exits and leaves the folder in place for the installer.
 */
#include "update/installer.hpp"

#include <sodium.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"
#include "update/messages.hpp"
#include "update/signature.hpp"

namespace zv::update {
namespace fs = std::filesystem;

namespace {

// The size test must come first: std::equal reads as many bytes as the prefix has, which would run
// past the end of a shorter input.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Adds no quoting of its own, so items that contain spaces must already be quoted. No items give
// an empty string.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    return out;
}

// A missing folder counts as removed; nothing else can be done about the rest.
void remove_folder(const fs::path& folder) {
    // With an error code the removal reports no exception, so clean-up cannot displace the error
    // the caller is about to return.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

namespace file_ops = support::file_ops;
using support::path_from_utf8;
using support::utf8_from_path;

// A new file in our own fresh folder: never follows or replaces anything.
Result<file_ops::File> create_new_file(const fs::path& path) {
    auto file = file_ops::create_new(path, file_ops::Permissions::owner_only());
    if (!file)
        return fail("could not create " + utf8_from_path(path) + ": " + file.error().message);
    return std::move(*file);
}

Result<void> write_chunk(file_ops::File& file, std::span<const std::uint8_t> bytes) {
    if (auto ok = file.write_all(bytes); !ok) return fail("write failed: " + ok.error().message);
    return {};
}

Result<void> finish_file(file_ops::File& file, const fs::path& path) {
    // The flush result is held back so that the file is closed even when flushing failed. If both
    // fail, the close error is the one reported.
    const auto synced = file.flush();
    const auto closed = file.close();
    if (!closed)
        return fail("could not write " + utf8_from_path(path) + ": " + closed.error().message);
    if (!synced)
        return fail("could not write " + utf8_from_path(path) + ": " + synced.error().message);
    return {};
}

// A failed write returns before finish_file and may leave a partial file. prepare_install then
// removes the whole folder.
Result<void> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto file = create_new_file(path);
    if (!file) return std::unexpected(file.error());
    if (auto ok = write_chunk(*file, bytes); !ok) return ok;
    return finish_file(*file, path);
}

// The file type bits of a Unix mode, as ZIP archives made on Unix record them.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
// Compare this with the whole masked value, not bit by bit, because file types share bits: mode
// 0120777 masks to 0120000, a link, while a regular file's 0100644 masks to 0100000.
constexpr zip_uint32_t kUnixSymbolicLink = 0120000;

// The entry name as relative path parts, or nothing when it could land outside
// the extraction folder (absolute, drive-qualified, or with a ".." part).
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    // Both slashes count as separators on every platform, so the same archive is judged alike
    // everywhere.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes name.size() because a trailing slash leaves start there, where substr
    // still yields an empty part. For example, "./a//b/" gives "a" and "b", and "./" gives an
    // empty list, which extract_zip skips.
    while (start <= name.size()) {
        const auto end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Whole parts are compared, so "a..b" passes, while "a/../b" is refused even though it
        // would stay inside the folder.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

struct ZipCloser {
    // Discarding closes the archive without trying to write changes, which suits one opened
    // read-only, and also releases the source it owns.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Uses up the error: the text is copied first because zip_error_fini may free the storage behind
// it.
std::string zip_message(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

Result<InstallPlan> plan_for_format(PackageFormat format, const ReleaseInfo& release,
                                    std::span<const std::uint8_t> bytes, const fs::path& folder) {
    const bool windows = release.running.target.os == "windows";
    // Product "App" at version "1.4.0" gives "App-1.4.0-installer". The extension added later
    // matters, since plan_for_file chooses the plan by it.
    const std::string stem = release.running.product_name + "-" + release.version + "-installer";
    const UpdaterSettings& s = release.settings;
    const char* root = std::getenv("SYSTEMROOT");
    const std::optional<std::string> system_root =
        root ? std::optional<std::string>(root) : std::nullopt;

    auto plan_for_file = [&](const fs::path& file) -> InstallPlan {
        const std::string ext = file.extension().string();
        if (ext == ".msi")
            return msi_plan(file, s.install_mode, release.running.args, s.installer_args,
                            system_root);
        if (ext == ".exe")
            return nsis_plan(file, s.install_mode, release.running.args, s.installer_args);
        // Reached only for a .deb found in a ZIP: the Nsis and Msi cases name their files .exe or
        // .msi, and the ZIP search on Windows accepts just those two.
        return deb_plan(file);
    };

    switch (format) {
        case PackageFormat::Zip: {
            if (auto ok = extract_zip(bytes, folder); !ok) return std::unexpected(ok.error());
            const std::vector<std::string> wanted = windows
                                                        ? std::vector<std::string>{".exe", ".msi"}
                                                        : std::vector<std::string>{".deb"};
            std::error_code ec;
            // Looks at the top level of the folder only, so an installer in a subfolder is not
            // found. With several matches the first one listed wins, and the listing order is
            // unspecified.
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                if (!it->is_regular_file(ec)) continue;
                const std::string ext = it->path().extension().string();
                if (std::find(wanted.begin(), wanted.end(), ext) != wanted.end())
                    return plan_for_file(it->path());
            }
            // The loop also ends when listing fails, so this is told apart from a folder that
            // holds no installer.
            if (ec) return fail(ec.message());
            return fail(std::string(msg::kBinaryNotFound));
        }
        case PackageFormat::Nsis:
        case PackageFormat::Msi: {
            // Leaving the switch leads to the shared invalid-format failure. prepare_install
            // already turns such pairs away through installable_on, before a folder exists.
            if (!windows) break;
            const fs::path file =
                folder / path_from_utf8(stem + (format == PackageFormat::Msi ? ".msi" : ".exe"));
            if (auto ok = write_new_file(file, bytes); !ok) return std::unexpected(ok.error());
            return plan_for_file(file);
        }
        case PackageFormat::Deb: {
            if (windows) break;
            const fs::path file = folder / path_from_utf8(stem + ".deb");
            if (auto ok = write_new_file(file, bytes); !ok) return std::unexpected(ok.error());
            return deb_plan(file);
        }
        case PackageFormat::Unknown:
            break;
    }
    return fail(std::string(msg::kInvalidBinaryFormat));
}

// A ZIP passes for any system because its content is known only after unpacking; plan_for_format
// then searches for the extensions that fit. Any os other than "windows" is treated as taking
// Debian packages.
bool installable_on(PackageFormat format, const Target& target) {
    const bool windows = target.os == "windows";
    switch (format) {
        case PackageFormat::Zip:
            return true;
        case PackageFormat::Nsis:
        case PackageFormat::Msi:
            return windows;
        case PackageFormat::Deb:
            return !windows;
        case PackageFormat::Unknown:
            return false;
    }
    return false;
}

}  // namespace

PackageFormat recognise_package(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' &&
        ((bytes[2] == 3 && bytes[3] == 4) || (bytes[2] == 5 && bytes[3] == 6) ||
         (bytes[2] == 7 && bytes[3] == 8)))
        return PackageFormat::Zip;
    // The two middle characters are the digit '0', not zero bytes, so the test above does not
    // match this form.
    if (starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) return PackageFormat::Zip;
    // Two bytes identify an executable but not the kind of installer, so any "MZ" file is given
    // the .exe name and the nsis_plan switches.
    if (starts_with(bytes, {'M', 'Z'})) return PackageFormat::Nsis;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return PackageFormat::Msi;
    if (starts_with(bytes, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'})) return PackageFormat::Deb;
    return PackageFormat::Unknown;
}

std::string quote_windows_argument(std::string_view arg) {
    // An empty argument must go on to be quoted, or it would vanish from the joined line.
    // Backslashes alone need no quoting, as they are literal unless a quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    // Backslashes are counted rather than copied, because how many to write depends on the
    // character after them.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubling keeps the backslashes literal and the extra one escapes the quote: one
            // backslash before a quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

InstallPlan nsis_plan(const fs::path& installer, InstallMode mode,
                      const std::vector<std::string>& shell_args,
                      const std::vector<std::string>& installer_args) {
    InstallPlan plan;
    plan.kind = InstallerKind::Nsis;
    plan.program = utf8_from_path(installer);
    plan.installer_file = installer;
    // install_update deletes this folder after a failed launch, so the installer must lie directly
    // in the update folder and never in a shared one. The other two plans follow the same rule.
    plan.folder = installer.parent_path();
    auto& a = plan.arguments;
    if (mode == InstallMode::Quiet) a.push_back("/S");
    if (mode == InstallMode::Passive) a.push_back("/P");
    a.push_back("/UPDATE");
    if (mode != InstallMode::BasicUi) a.push_back("/R");
    // Pushed even when both lists are empty. Passive mode with the shell argument `a b` gives: /P
    // /UPDATE /R /ARGS "a b".
    a.push_back("/ARGS");
    for (const auto& arg : shell_args) a.push_back(quote_windows_argument(arg));
    for (const auto& arg : installer_args) a.push_back(quote_windows_argument(arg));
    plan.parameters = join(a);
    return plan;
}

InstallPlan msi_plan(const fs::path& package, InstallMode mode,
                     const std::vector<std::string>& shell_args,
                     const std::vector<std::string>& installer_args,
                     const std::optional<std::string>& system_root) {
    InstallPlan plan;
    plan.kind = InstallerKind::Msi;
    // A system root of C:\Windows gives C:\Windows\System32\msiexec.exe; without one the bare
    // program name is used.
    plan.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    plan.installer_file = package;
    plan.folder = package.parent_path();
    auto& a = plan.arguments;
    a.push_back("/i");
    // Plain quotes are enough here: a Windows path cannot contain a quote, and this one ends in a
    // file name, not a backslash.
    a.push_back("\"" + utf8_from_path(package) + "\"");
    a.push_back(mode == InstallMode::BasicUi ? "/qb+"
                : mode == InstallMode::Quiet ? "/quiet"
                                             : "/passive");
    a.push_back("/promptrestart");
    for (const auto& arg : installer_args) a.push_back(quote_windows_argument(arg));
    a.push_back("AUTOLAUNCHAPP=True");
    // The relaunched shell parses this value with the usual Windows rules, and
    // msiexec reads a doubled quote inside a quoted property value as one quote.
    std::vector<std::string> quoted;
    for (const auto& arg : shell_args) quoted.push_back(quote_windows_argument(arg));
    std::string value;
    // The argument `a b` is first quoted to "a b", then doubled to ""a b"", and the item becomes
    // LAUNCHAPPARGS="""a b""". With no arguments it is LAUNCHAPPARGS="".
    for (char c : join(quoted)) {
        value += c;
        if (c == '"') value += '"';
    }
    // Built by hand because quote_windows_argument would put the opening quote before the property
    // name instead of before its value.
    a.push_back("LAUNCHAPPARGS=\"" + value + "\"");
    plan.parameters = join(a);
    return plan;
}

InstallPlan deb_plan(const fs::path& package) {
    InstallPlan plan;
    plan.kind = InstallerKind::Deb;
    plan.program = utf8_from_path(package);
    plan.installer_file = package;
    plan.folder = package.parent_path();
    return plan;
}

Result<fs::path> make_update_folder(const fs::path& parent, std::string_view product,
                                    std::string_view version) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Must succeed before random numbers are drawn. A repeated call returns 1, so only a negative
    // result is a failure.
    if (sodium_init() < 0) return fail("the random number source is not available");
    const std::string prefix = std::string(product) + "-" + std::string(version) + "-updater-";
    // Only a name that is already taken leads to another try; any other error, such as a missing
    // parent, would just repeat.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the terminating zero, so 63 - 1 = 62 characters can be drawn, and six
        // draws give about 57 billion names.
        for (int i = 0; i < 6; ++i)
            name +=
                kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(sizeof kAlphabet - 1))];
        const fs::path folder = parent / path_from_utf8(name);
        const auto made = file_ops::create_folder(folder, file_ops::Permissions{0700});
        if (made) return folder;
        if (made.error().failure != file_ops::Failure::Exists)
            return fail("could not create " + utf8_from_path(folder) + ": " + made.error().message);
    }
    return fail("could not create a temporary folder in " + utf8_from_path(parent));
}

Result<void> extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    // libzip reads straight from the caller's bytes, which must outlive the archive; the 0 tells
    // it not to free them.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return fail(zip_message(&error));
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // The archive takes over the source only when opening succeeds, so on failure it is still
        // ours to free.
        zip_source_free(source);
        return fail(zip_message(&error));
    }
    zip_error_fini(&error);

    struct Entry {
        zip_uint64_t index;
        fs::path path;
        bool directory;
    };
    // The first pass checks all names and the second writes, so a bad last entry is refused while
    // the folder is still untouched. The index is kept to open exactly the entry that was checked.
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) return fail(zip_strerror(archive.get()));
        const std::string_view name(raw);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Archives made on Unix keep the mode in the upper 16 bits: 0xA1FF0000 shifted down is
        // 0xA1FF, or 0120777, a symbolic link. For other systems those bits need not be a mode,
        // hence the opsys test.
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink)
            return fail("refusing the archive entry `" + std::string(name) +
                        "`: symbolic links are not extracted");
        const auto parts = safe_parts(name);
        if (!parts)
            return fail("refusing the archive entry `" + std::string(name) +
                        "`: it would be written outside the extraction folder");
        if (parts->empty()) continue;
        // The path is rebuilt from the checked parts, not from the raw name, so what was checked
        // is what gets written.
        fs::path path = folder;
        for (const auto& part : *parts) path /= path_from_utf8(part);
        // name.back() is valid because safe_parts has already refused an empty name.
        entries.push_back({index, std::move(path), name.back() == '/' || name.back() == '\\'});
    }

    for (const auto& entry : entries) {
        std::error_code ec;
        // An archive may list a file before its folder or omit the folder entry, so parents are
        // made here; one that already exists is no error.
        fs::create_directories(entry.directory ? entry.path : entry.path.parent_path(), ec);
        if (ec) return fail(ec.message());
        if (entry.directory) continue;
        std::unique_ptr<zip_file_t, ZipFileCloser> file(
            zip_fopen_index(archive.get(), entry.index, 0));
        if (!file) return fail(zip_strerror(archive.get()));
        // Two entries that resolve to one path, such as "a/b" and "a//b", make the extraction fail
        // here, because an existing file is never replaced.
        auto out = create_new_file(entry.path);
        if (!out) return std::unexpected(out.error());
        std::vector<std::uint8_t> buffer(1 << 16);
        while (true) {
            // Reading goes on until 0 because libzip compares the checksum at the end of the data
            // and reports a mismatch as a negative result.
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0) return fail(zip_file_strerror(file.get()));
            if (n == 0) break;
            if (auto ok = write_chunk(*out, std::span(buffer).first(static_cast<std::size_t>(n)));
                !ok)
                return ok;
        }
        if (auto ok = finish_file(*out, entry.path); !ok) return ok;
    }
    return {};
}

Result<InstallPlan> prepare_install(const ReleaseInfo& release, std::span<const std::uint8_t> bytes,
                                    const fs::path& temp_root) {
    const PackageFormat format = recognise_package(bytes);
    // Tested before the folder is made, so an unsuitable package leaves the disk untouched.
    if (!installable_on(format, release.running.target))
        return fail(std::string(msg::kInvalidBinaryFormat));
    auto folder = make_update_folder(temp_root, release.running.product_name, release.version);
    if (!folder) return std::unexpected(folder.error());
    auto plan = plan_for_format(format, release, bytes, *folder);
    // On success the folder passes to the caller through the plan, which must then remove it if
    // the installer does not start.
    if (!plan) remove_folder(*folder);
    return plan;
}

Result<void> install_update(const ReleaseInfo& release, std::span<const std::uint8_t> bytes) {
    if (auto ok = verify_signature(bytes, release); !ok) return ok;
    std::error_code ec;
    const fs::path temp_root = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    auto plan = prepare_install(release, bytes, temp_root);
    if (!plan) return std::unexpected(plan.error());
    // Runs only once the plan is ready, so a failed preparation leaves the shell as it was. A
    // failed launch, however, returns to a shell that has already done its clean-up.
    if (release.running.pre_exit) release.running.pre_exit();
    Result<void> launched = release.running.launch
                                ? release.running.launch(*plan)
                                : fail(std::string(msg::kNoAssociatedApplication));
    if (launched) {
        // The installer runs on its own and replaces this copy: leave without
        // running destructors under the feet of the other threads.
        std::fflush(nullptr);
        // _Exit need not flush open streams, hence the fflush just before. The folder stays
        // because the installer still needs its file.
        std::_Exit(0);
    }
    remove_folder(plan->folder);
    return launched;
}

// ShellExecuteW reports success with values above 32, so pass only failed results: a success code
// would fall to the default and read as an error.
std::string shell_execute_error_message(std::intptr_t code) {
    switch (code) {
        case 0:
            return "the system is out of memory or resources";
        case 2:
            return "The system cannot find the file specified. (os error 2)";
        case 3:
            return "The system cannot find the path specified. (os error 3)";
        case 5:
            return "Access is denied. (os error 5)";
        case 8:
            return "Not enough memory resources are available to process this command. (os error "
                   "8)";
        case 11:
            return "An attempt was made to load a program with an incorrect format. (os error 11)";
        case 26:
            return "a sharing violation occurred";
        // A missing or incomplete file association gives the same text that install_update uses
        // when no launcher is set.
        case 27:
        case 31:
            return std::string(msg::kNoAssociatedApplication);
        case 28:
        case 29:
        case 30:
            return "the DDE transaction failed";
        case 32:
            return "the specified DLL was not found";
        default:
            return "ShellExecuteW failed with code " + std::to_string(code);
    }
}

}  // namespace zv::update
