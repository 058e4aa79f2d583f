#pragma once
// What becomes of the main window's requests for a new window: sign-in pages
// get a popup, the application's own pages load in the main window, other
// https and mailto addresses go to the desktop, everything else is refused.
#include "navigation/hosts.hpp"
#include "platform/shell.hpp"

namespace zv::navigation {

// The main window's new-window callback; attached only when there is a home address.
platform::NewWindowCallback make_main_new_window_callback(platform::Shell& shell, HomeUrl home);

}  // namespace zv::navigation
