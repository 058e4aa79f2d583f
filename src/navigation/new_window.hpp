#pragma once
// What becomes of the main window's requests for a new window: sign-in pages
// get a popup, the application's own pages load in the main window, other
// https and mailto addresses go to the desktop, everything else is refused.
#include "navigation/hosts.hpp"
#include "platform/shell.hpp"

namespace zv::navigation {

// Where a request for a new window for an address goes. Clicks that ask for a
// new window (target "_blank", Ctrl, Shift, the middle button, the link menu's
// item) go exactly where window.open for the same address goes.
enum class NewWindowDestination { SignInPopup, MainWindow, Desktop, Nowhere };
NewWindowDestination new_window_destination(const url::Url& url, const HomeUrl& home);

// The main window's new-window callback; attached only when there is a home address.
platform::NewWindowCallback make_main_new_window_callback(platform::Shell& shell, HomeUrl home);

}  // namespace zv::navigation
