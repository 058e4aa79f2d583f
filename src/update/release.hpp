#pragma once
// The records the updater passes between its steps: what the running copy is,
// the release a feed announced, and the plan that starts an installer.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "http/client.hpp"
#include "update/settings.hpp"

namespace zv::update {

// Facts fixed when the shell is packaged.
struct Target {
    std::string os;                             // "linux", "windows"
    std::string arch;                           // "x86_64", "aarch64"
    std::optional<std::string> installer_kind;  // "deb", "nsis", "msi", …; unknown when absent
};

// The target this binary was built for.
Target running_target();

enum class InstallerKind { Nsis, Msi, Deb };

// How to start a written installer. On Windows `program` and `parameters` go to
// the shell's "open" verb; a Debian package is opened with the desktop's default
// handler for the file (`program` is the package, no arguments).
struct InstallPlan {
    InstallerKind kind = InstallerKind::Deb;
    std::string program;
    std::vector<std::string> arguments;  // one item per argument, before joining
    std::string parameters;              // the arguments as one command-line text
    std::filesystem::path installer_file;
    std::filesystem::path folder;  // the temporary folder holding the installer
};

using LaunchFn = std::function<Result<void>(const InstallPlan&)>;

// What the updater needs to know about the running shell.
struct RunningCopy {
    std::string version;  // "1.0.3"
    std::string product_name;
    std::vector<std::string> args;  // the shell's own arguments, without the program path
    Target target = running_target();
    http::TlsOptions tls;  // trust anchors; the settings may relax the checks further
    std::function<void()> pre_exit;
    LaunchFn launch;
};

// A newer release found on the feed, with everything needed to verify and
// install it later.
struct ReleaseInfo {
    std::string version;          // canonical text, "1.4.0" for a feed's "v1.4.0"
    std::string current_version;  // the running version
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::ordered_json raw_json;  // the release document as received
    std::string download_url;
    std::string signature;  // Base64 of the minisign signature file
    std::string target;     // the platform key that was used
    UpdaterSettings settings;
    http::Headers headers;
    RunningCopy running;
};

// TLS options for the updater's requests: the running copy's trust anchors plus
// the settings' "dangerous" switches.
http::TlsOptions tls_for(const RunningCopy& running, const UpdaterSettings& settings);

// "zorvane-desktop/1.0.3"
std::string user_agent_for(const RunningCopy& running);

}  // namespace zv::update
