#pragma once
// Starting a prepared installer on Windows: the updater's launch step there,
// through the Windows shell's "open" (platform/win32). Built only by the
// Windows toolchain.
#include "support/error.hpp"
#include "update/release.hpp"

namespace zv::update::win32 {

// Starts plan.program with plan.parameters through ShellExecuteW ("open", no
// working folder, shown normally). A result above 32 is success; any other is
// the updater's message for that ShellExecuteW result.
Result<void> launch_installer(const InstallPlan& plan);

}  // namespace zv::update::win32
