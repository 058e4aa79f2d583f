#pragma once
// The background update service: a check at start and every six hours, a
// verified release kept in memory, installed when the shell quits.
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "http/client.hpp"
#include "update/release.hpp"
#include "update/settings.hpp"

namespace zv::update {

struct UpdaterContext {
    nlohmann::ordered_json settings;  // the "updater" plugin section
    std::string running_version;      // "1.0.3"
    std::string product_name;         // "Zorvane"
    std::vector<std::string> args;    // the shell's own arguments (no program path)
    std::function<void(const std::string& event, const std::string& payload_json)> emit_to_main;
    std::function<void()> pre_exit;  // the shell's pre-exit clean-up
    // Starts the installer; when it succeeds install_update ends the process (status 0).
    std::function<Result<void>(const InstallPlan&)> launch;
    http::TlsOptions tls;  // trust anchors for the feed and the download
};

struct StagedUpdate {
    ReleaseInfo release;
    std::vector<std::uint8_t> bytes;  // the package exactly as downloaded
};

// The staged update shared by the worker, the status command and the quit path.
// The mutex is only ever held to copy, store or take; never across network work.
struct Ready {
    std::mutex mutex;
    std::optional<StagedUpdate> staged;
};

inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr const char* kThreadName = "quz-update";
inline constexpr const char* kEventName = "quz-update";
inline constexpr const char* kFeedOverrideVariable = "QUZ_UPDATE_FEED";

// {"state":"none","version":null} or {"state":"ready","version":"1.1.0"}.
std::string status_json(const std::optional<std::string>& staged_version);

// One cycle: check, compare with what is staged, download, verify, stage, notify.
Result<void> check_and_stage(const UpdaterContext& ctx, Ready& ready);

// The worker thread's body: a cycle, its failure line, a six-hour pause; forever.
[[noreturn]] void update_cycle_loop(const UpdaterContext& ctx, Ready& ready);

// Takes the staged update out of `ready` and installs it; logs a failure.
void install_staged(Ready& ready);

// The start-up check of the "updater" section is validate_updater_settings
// (update/settings.hpp).

// Creates the process-wide Ready and starts the detached "quz-update" thread.
void start_update_service(UpdaterContext ctx);

// The answer of quz_update_status: "none" until something is staged, and when the
// service was never started.
std::string update_status_json();

// The quit path: install what is staged, if anything.
void install_staged_on_exit();

}  // namespace zv::update
