#pragma once
// Start-up: turns a configuration record into a running shell.
#include <functional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "platform/shell.hpp"

namespace zv::app {

using LoopRunner = std::function<int(platform::RunHooks)>;

// Installs `config` as the process's record, registers the shell's components
// and runs `run_loop` (a backend's event loop). `args` are the program's own
// arguments (without its path); an installed update restarts with them.
// Returns the process exit status.
int run_shell(ShellConfig config, const LoopRunner& run_loop, std::vector<std::string> args = {});

// The hooks run_shell hands the loop (exposed for tests on the in-memory
// shell); nothing when the configuration cannot be used, with the reason.
Result<platform::RunHooks> make_run_hooks(const ShellConfig& config, std::vector<std::string> args = {});

// Events of the program's own that follow the components' handling.
void handle_window_event(platform::Window& window, const platform::WindowEvent& event,
                         const std::function<void()>& save_window_state);
void handle_run_event(const platform::RunEvent& event, const std::function<void()>& save_window_state,
                      const std::function<void()>& install_staged_on_exit);

}  // namespace zv::app
