#pragma once
// Start-up: turns a configuration record into a running shell.
#include <functional>

#include "app/config.hpp"
#include "platform/shell.hpp"

namespace zv::app {

using LoopRunner = std::function<int(platform::RunHooks)>;

// Installs `config` as the process's record, registers the shell's components
// and runs `run_loop` (a backend's event loop). Returns the process exit status.
int run_shell(ShellConfig config, const LoopRunner& run_loop);

// The hooks run_shell hands the loop; exposed for tests on the in-memory shell.
platform::RunHooks make_run_hooks(const ShellConfig& config);

}  // namespace zv::app
