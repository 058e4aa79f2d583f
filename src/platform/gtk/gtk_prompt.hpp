#pragma once
// The permission prompt a browser would show for requests the shell leaves to the user.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zv::platform::gtk {

// Shows a modal question with Allow / Deny and answers `request` with the
// user's choice; closing the prompt denies.
void ask_permission(GtkWindow* parent, const std::string& question,
                    WebKitPermissionRequest* request);

}  // namespace zv::platform::gtk
