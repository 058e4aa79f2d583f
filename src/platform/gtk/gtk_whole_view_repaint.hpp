#pragma once
// Keeps the web view painted when part of it is uncovered.
#include <gtk/gtk.h>

namespace zv::platform::gtk {

// Without a compositor (X11 with a plain window manager, as in Xvfb with
// openbox) the window system forgets what lay under a menu, a tooltip or
// another window and asks the program to paint that part again. The engine's
// accelerated renderer paints nothing when asked for a part of its view only
// (GTK has painted the window's background there first), so a closed menu left
// a grey rectangle over the page until the page itself changed. From the call
// on, any part of `view` that `window` (its realized toplevel) is asked to
// paint becomes the whole view: the engine then paints its last frame in full.
void repaint_view_whole(GtkWidget* window, GtkWidget* view);

}  // namespace zv::platform::gtk
