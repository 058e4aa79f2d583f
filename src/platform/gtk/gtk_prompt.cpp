/*
 * Asks the user about a web permission request in a dialog that does not block the caller: the
 * request is kept alive by a reference until the response handler answers it, drops the reference
 * and destroys the dialog.
 */
#include "platform/gtk/gtk_prompt.hpp"

namespace zv::platform::gtk {

namespace {
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* request = WEBKIT_PERMISSION_REQUEST(data);
    // Only the Allow button gives ACCEPT; closing the dialog or pressing Escape gives another
    // response and so denies.
    if (response == GTK_RESPONSE_ACCEPT)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    g_object_unref(request);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}
}  // namespace

void ask_permission(GtkWindow* parent, const std::string& question,
                    WebKitPermissionRequest* request) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // This reference belongs to on_response, which releases it after answering.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
    gtk_widget_show_all(dialog);
}

}  // namespace zv::platform::gtk
