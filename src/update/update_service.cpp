#include "update/update_service.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/text.hpp"
#include "update/feed.hpp"
#include "update/installer.hpp"
#include "update/signature.hpp"
#include "url/url.hpp"

namespace zv::update {
namespace {

constexpr std::size_t kMaxDiagnosticBytes = 1024;

// Created once by start_update_service and never destroyed: the detached worker
// may still use them while the process exits.
std::atomic<Ready*> g_ready{nullptr};
std::atomic<const UpdaterContext*> g_context{nullptr};

// One whole line per write, so lines from different threads never interleave.
// Messages can quote feed content: it is cut short and its control and
// reordering characters escaped, so that a feed cannot flood the log, break
// the line or forge another one.
void diagnostic(const std::string& text) {
    std::string line = "quz-update: " + text::quote_outside(text, kMaxDiagnosticBytes);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

RunningCopy running_copy(const UpdaterContext& ctx) {
    RunningCopy running;
    running.version = ctx.running_version;
    running.product_name = ctx.product_name;
    running.args = ctx.args;
    running.tls = ctx.tls;
    running.pre_exit = ctx.pre_exit;
    running.launch = ctx.launch;
    return running;
}

std::optional<std::string> staged_version(Ready& ready) {
    std::lock_guard lock(ready.mutex);
    if (!ready.staged) return std::nullopt;
    return ready.staged->release.version;
}

}  // namespace

std::string status_json(const std::optional<std::string>& staged_version) {
    // Pages may ask for the status on every turn: the usual answer is one fixed text.
    if (!staged_version) return R"({"state":"none","version":null})";
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
    status["state"] = staged_version ? "ready" : "none";
    status["version"] = staged_version ? nlohmann::ordered_json(*staged_version) : nullptr;
    return status.dump();
}

Result<void> check_and_stage(const UpdaterContext& ctx, Ready& ready) {
    std::optional<std::vector<std::string>> override_endpoints;
    if (const char* value = std::getenv(kFeedOverrideVariable); value && *value) {
        auto parsed = url::Url::parse(value);
        if (!parsed)
            return fail(std::string(kFeedOverrideVariable) + ": " + parsed.error().message);
        override_endpoints = std::vector<std::string>{parsed->href()};
    }
    auto updater = build_updater(ctx.settings, running_copy(ctx), override_endpoints);
    if (!updater) return std::unexpected(updater.error());

    auto found = check_for_update(*updater);
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    ReleaseInfo release = std::move(**found);

    // Only the very version already staged is skipped; any other one replaces it.
    if (staged_version(ready) == release.version) return {};

    auto bytes = download_update(release);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = verify_signature(*bytes, release); !ok) return ok;

    const std::string version = release.version;
    {
        std::lock_guard lock(ready.mutex);
        ready.staged.reset();
        ready.staged.emplace(StagedUpdate{std::move(release), std::move(*bytes)});
    }
    diagnostic(version + " downloaded, installs on quit");
    if (ctx.emit_to_main) {
        try {
            ctx.emit_to_main(kEventName, status_json(version));
        } catch (...) {
            // The page event is a courtesy; the update stays staged either way.
        }
    }
    return {};
}

void update_cycle_loop(const UpdaterContext& ctx, Ready& ready) {
    while (true) {
        if (auto ok = check_and_stage(ctx, ready); !ok)
            diagnostic("check failed: " + ok.error().message);
        std::this_thread::sleep_for(kCheckInterval);
    }
}

void install_staged(Ready& ready) {
    std::optional<StagedUpdate> taken;
    {
        // Taken out, then installed without the lock: the pre-exit clean-up and the
        // launcher run shell code that may ask for the update status.
        std::lock_guard lock(ready.mutex);
        taken.swap(ready.staged);
    }
    if (!taken) return;
    StagedUpdate& staged = *taken;
    auto result = install_update(staged.release, staged.bytes);
    if (result) {
        diagnostic(staged.release.version + " installed");
    } else {
        diagnostic("install failed: " + result.error().message);
    }
}

void start_update_service(UpdaterContext ctx) {
    if (g_ready.load()) return;  // once per process
    auto* ready = new Ready();
    auto* context = new UpdaterContext(std::move(ctx));
    g_context.store(context);
    g_ready.store(ready);
    try {
        std::thread([context, ready] {
            pthread_setname_np(pthread_self(), kThreadName);
            update_cycle_loop(*context, *ready);
        }).detach();
    } catch (const std::system_error&) {
        // No worker: the shell runs without update checks.
    }
}

std::string update_status_json() {
    Ready* ready = g_ready.load();
    return status_json(ready ? staged_version(*ready) : std::nullopt);
}

void install_staged_on_exit() {
    Ready* ready = g_ready.load();
    if (!ready) return;
    install_staged(*ready);
}

}  // namespace zv::update
