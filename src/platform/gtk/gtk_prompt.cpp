/*
 * Puts one WebKit permission request to the user without blocking the caller. ask_permission shows
 * the dialog and returns; the request and callback wait in a heap Pending until on_response
 * answers WebKit, reports the choice and frees both.
 */
#include "platform/gtk/gtk_prompt.hpp"

#include <utility>

namespace zv::platform::gtk {

namespace {
struct Pending {
    WebKitPermissionRequest* request;  // one reference
    std::function<void(bool)> on_answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const bool allowed = response == GTK_RESPONSE_ACCEPT;
    if (allowed)
        webkit_permission_request_allow(pending->request);
    else
        webkit_permission_request_deny(pending->request);
    // Closing the prompt without a choice is no answer to remember.
    const bool answered = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT;
    // Closing the window with its close button sends GTK_RESPONSE_DELETE_EVENT: the request is
    // denied above, but the callback hears nothing.
    if (answered && pending->on_answer) pending->on_answer(allowed);
    g_object_unref(pending->request);
    delete pending;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}
}  // namespace

void ask_permission(GtkWindow* parent, const std::string& question,
                    WebKitPermissionRequest* request, std::function<void(bool)> on_answer) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Enter picks Deny, so a stray key press cannot grant access.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // The answer comes after the permission signal has returned, so the request needs its own
    // reference until then.
    auto* pending =
        new Pending{WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), std::move(on_answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show_all(dialog);
}

}  // namespace zv::platform::gtk
