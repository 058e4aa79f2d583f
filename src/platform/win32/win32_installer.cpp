/*
 * Starts a prepared installer through shell_open and turns the number it returns into success or
 * the updater's error text.
 */
#include "platform/win32/win32_installer.hpp"

#include "platform/win32/win32_services.hpp"
#include "update/installer.hpp"

namespace zv::platform::win32 {

Result<void> launch_installer(const update::InstallPlan& plan) {
    const std::intptr_t code = shell_open(plan.program, plan.parameters);
    if (code > 32) return {};
    return fail(update::shell_execute_error_message(code));
}

}  // namespace zv::platform::win32
