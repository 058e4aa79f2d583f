#pragma once
// The real window shell on Linux: GTK 3 windows with WebKitGTK 4.1 web views.
#include "platform/shell.hpp"

namespace zv::platform::gtk {

// Initialises GTK, runs `hooks.setup` when the loop is ready and runs the loop
// until the process exits. Returns the exit status (the caller exits with it).
int run(RunHooks hooks);

}  // namespace zv::platform::gtk
