/*
 * Assembles the shell's long-lived components and connects them to the platform loop through a set
 * of hooks. run_shell installs the configuration, has make_run_hooks check the updater settings
 * and hands the hooks to the loop. The setup hook then builds the bridge and window state before
 * setup_shell runs, and later window and run events reach those components through one shared
 * Components object.
 */
#include "app/run_shell.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/setup.hpp"
#include "bridge/bridge.hpp"
#include "families/families.hpp"
#include "fetch/http_fetch.hpp"
#include "navigation/window_labels.hpp"
#include "state/window_state_service.hpp"
#include "support/utf8_path.hpp"
#include "update/messages.hpp"
#include "update/update_service.hpp"

namespace zv::app {

namespace {

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Reading the bytes as unsigned keeps the isalnum argument valid and the shift within the
    // table: 0xC3 gives 12 and 3, hence "%C3".
    for (unsigned char ch : support::utf8_from_path(path)) {
        if (std::isalnum(ch) || ch == '/' || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += kHex[ch >> 4];
            uri += kHex[ch & 15];
        }
    }
    return uri;
}

// Everything the shell keeps for the life of the process.
struct Components {
    ShellConfig config;
    std::vector<std::string> args;
    bool updater_registered = false;
    // Both pointers stay null until build() runs in the setup hook, so the event hooks test them
    // before use.
    std::unique_ptr<bridge::Bridge> bridge;
    std::unique_ptr<state::WindowStateService> window_state;

    void save_window_state() {
        if (window_state) (void)window_state->save_all();
    }

    // The components are built once the loop hands us the shell, before any window.
    void build(platform::Shell& shell) {
        bridge::BridgeOptions options;
        options.app.name = config.product_name;
        options.app.version = config.version;
        options.app.identifier = config.identifier;
        // A name that is not known here yields nullopt rather than an empty answer.
        options.app_commands = [](std::string_view name) -> std::optional<std::string> {
            if (name == "quz_update_status") return update::update_status_json();
            return std::nullopt;
        };
        // The bridge comes first because both family registrations below take a reference to it.
        bridge = std::make_unique<bridge::Bridge>(shell, std::move(options));
        // Without its cookie file the family still works, with cookies in memory only.
        fetch::FetchOptions fetch_options;
        fetch_options.user_agent = config.product_name + "/" + config.version;
        (void)fetch::register_http_family(*bridge, shell, config.identifier,
                                          std::move(fetch_options));
        families::register_builtin_families({*bridge, shell, config.identifier});
        shell.set_page_bridge(bridge->page_bridge());

        window_state = std::make_unique<state::WindowStateService>(shell, config.identifier);
        window_state->load();
    }

    // Needs the bridge from build() and an "updater" section in the configuration: the section
    // pointer is dereferenced without a test, and updater_registered records whether it exists.
    void start_updates(platform::Shell& shell) {
        update::UpdaterContext ctx;
        ctx.settings = *plugin_section(config, "updater");
        ctx.running_version = config.version;
        ctx.product_name = config.product_name;
        ctx.args = args;
        // The callback keeps a plain pointer to the bridge, so it may not be called after
        // Components is destroyed.
        ctx.emit_to_main = [b = bridge.get()](const std::string& event,
                                              const std::string& payload) {
            b->emit_to(navigation::MainWindowLabel, event, payload);
        };
        // A null argument makes fflush write out all open output streams, so buffered output is
        // not lost if the process ends without the normal stdio cleanup.
        ctx.pre_exit = [] { std::fflush(nullptr); };
        // On Linux the installer is opened the way a double click would open it:
        // with the desktop's default handler for its file type.
        // The process ends right after: wait until the handler has the file.
        ctx.launch = [&shell](const update::InstallPlan& plan) -> Result<void> {
            return shell.open_url_and_wait(file_uri(plan.installer_file));
        };
        update::start_update_service(std::move(ctx));
    }
};

}  // namespace

// Saves at the close request, while the main window still exists to be measured; closing another
// window does not trigger this save.
void handle_window_event(platform::Window& window, const platform::WindowEvent& event,
                         const std::function<void()>& save_window_state) {
    if (event.kind == platform::WindowEvent::Kind::CloseRequested &&
        window.label() == navigation::MainWindowLabel)
        save_window_state();
}

void handle_run_event(const platform::RunEvent& event,
                      const std::function<void()>& save_window_state,
                      const std::function<void()>& install_staged_on_exit) {
    switch (event.kind) {
        case platform::RunEvent::Kind::ExitRequested:
            save_window_state();
            break;
        case platform::RunEvent::Kind::Exit:
            install_staged_on_exit();
            break;
        default:
            break;
    }
}

// Settings are checked before a hook is made, so a bad updater section ends the start with an
// error instead of failing inside the loop.
Result<platform::RunHooks> make_run_hooks(const ShellConfig& config,
                                          std::vector<std::string> args) {
    // The hooks share ownership of this object, which keeps the components alive as long as one of
    // the hooks is.
    auto c = std::make_shared<Components>();
    c->config = config;
    c->args = std::move(args);
    c->updater_registered = !config.plugins.empty() && plugin_section(config, "updater") != nullptr;
    if (c->updater_registered) {
        if (auto valid = update::validate_updater_settings(*plugin_section(config, "updater"));
            !valid)
            return std::unexpected(valid.error());
    }

    platform::RunHooks hooks;
    hooks.identifier = config.identifier;
    hooks.program_class = config.product_name;
    hooks.setup = [c](platform::Shell& shell) -> Result<void> {
        // Building comes before setup_shell so that the page bridge and the loaded window state
        // are in place when windows appear.
        c->build(shell);
        SetupServices services;
        services.updater_registered = c->updater_registered;
        services.start_update_service = [c](platform::Shell& s) { c->start_updates(s); };
        return setup_shell(shell, c->config, services);
    };
    hooks.on_window_ready = [c](platform::Window& window) {
        if (c->window_state) c->window_state->on_window_ready(window);
    };
    // The window-state component sees the event first, so a save triggered by the close request at
    // the end already includes what it took from this event.
    hooks.on_window_event = [c](platform::Window& window, const platform::WindowEvent& event) {
        if (c->window_state) c->window_state->on_window_event(window, event);
        // The bridge is told by label once a window is destroyed, not at the close request.
        if (event.kind == platform::WindowEvent::Kind::Destroyed && c->bridge)
            c->bridge->view_closed(window.label());
        handle_window_event(window, event, [c] { c->save_window_state(); });
    };
    hooks.on_run_event = [c](platform::Shell&, const platform::RunEvent& event) {
        // The components' own exit handling comes first: the HTTP family stops
        // its transfers and saves its cookie jar, the window-state component saves once more.
        if (event.kind == platform::RunEvent::Kind::Exit) {
            (void)fetch::stop_http_family_at_exit();
            // State is thus saved at ExitRequested and again at Exit, both before a staged update
            // is installed.
            c->save_window_state();
        }
        // Installing comes last, after transfers have been stopped and state saved, and is skipped
        // when no updater is configured.
        handle_run_event(
            event, [c] { c->save_window_state(); },
            [c] {
                if (c->updater_registered) update::install_staged_on_exit();
            });
    };
    return hooks;
}

int run_shell(ShellConfig config, const LoopRunner& run_loop, std::vector<std::string> args) {
    // Must precede the next line, which reads the record back through shell_config().
    install_shell_config(config);
    auto hooks = make_run_hooks(shell_config(), std::move(args));
    if (!hooks) {
        std::fprintf(stderr, "error while building the desktop shell: %s\n",
                     hooks.error().message.c_str());
        // The loop never starts in this case; otherwise the exit code is whatever the loop
        // returns.
        return 101;
    }
    return run_loop(std::move(*hooks));
}

}  // namespace zv::app
