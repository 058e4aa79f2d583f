#pragma once
// The permission prompt a browser would show for requests the shell leaves to the user.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace zv::platform::gtk {

// Shows a modal question with Allow / Deny and answers `request` with the
// user's choice; closing the prompt denies. `on_answer` learns the choice
// (not a prompt closed without one).
void ask_permission(GtkWindow* parent, const std::string& question,
                    WebKitPermissionRequest* request, std::function<void(bool)> on_answer);

}  // namespace zv::platform::gtk
