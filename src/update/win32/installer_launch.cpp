#include "update/win32/installer_launch.hpp"

#include "platform/win32/win32_services.hpp"
#include "update/installer.hpp"

namespace zv::update::win32 {

Result<void> launch_installer(const InstallPlan& plan) {
    const std::intptr_t code = platform::win32::shell_open(plan.program, plan.parameters);
    if (code > 32) return {};
    return fail(shell_execute_error_message(code));
}

}  // namespace zv::update::win32
