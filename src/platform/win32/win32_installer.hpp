#pragma once
// Starting a prepared installer on Windows: what the Windows shell hands the
// updater as its launch step.
#include "support/error.hpp"
#include "update/release.hpp"

namespace zv::platform::win32 {

// Starts plan.program with plan.parameters through ShellExecuteW ("open", no
// working folder, shown normally). A result above 32 is success; any other is
// the updater's message for that ShellExecuteW result.
Result<void> launch_installer(const update::InstallPlan& plan);

}  // namespace zv::platform::win32
