#pragma once
// Turning a verified package into a running installer: recognise the package,
// write it (or unpack it) into a fresh private folder, build the command line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "update/release.hpp"

namespace zv::update {

enum class PackageFormat { Unknown, Zip, Nsis, Msi, Deb };

// By the first bytes: ZIP local/central/end records (and the "PK00PK" spanned
// marker), "MZ" executables, the MSI compound-file header, "!<arch>\n" Debian packages.
PackageFormat recognise_package(std::span<const std::uint8_t> bytes);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::string quote_windows_argument(std::string_view argument);

// Command lines for the Windows installers, and the open-with-default-handler
// plan for a Debian package.
InstallPlan nsis_plan(const std::filesystem::path& installer, InstallMode mode,
                      const std::vector<std::string>& shell_args,
                      const std::vector<std::string>& installer_args);
InstallPlan msi_plan(const std::filesystem::path& package, InstallMode mode,
                     const std::vector<std::string>& shell_args,
                     const std::vector<std::string>& installer_args,
                     const std::optional<std::string>& system_root);
InstallPlan deb_plan(const std::filesystem::path& package);

// A new folder "<product>-<version>-updater-XXXXXX" (six random letters and
// digits) made exclusively under `parent`, private to this user.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent,
                                                 std::string_view product,
                                                 std::string_view version);

// Unpacks a ZIP archive into `folder`. Absolute names, ".." parts and symbolic
// links are refused before anything is written.
Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// Recognises and writes the package under `temp_root` and builds the plan for
// the target OS. On failure nothing is left behind.
Result<InstallPlan> prepare_install(const ReleaseInfo& release, std::span<const std::uint8_t> bytes,
                                    const std::filesystem::path& temp_root);

// Verifies again, prepares, runs the shell's pre-exit clean-up and starts the
// installer; when it has started, the process ends with status 0. Returns only
// on failure, after removing the temporary folder.
Result<void> install_update(const ReleaseInfo& release, std::span<const std::uint8_t> bytes);

// The text for a failed ShellExecuteW result code.
std::string shell_execute_error_message(std::intptr_t code);

}  // namespace zv::update
