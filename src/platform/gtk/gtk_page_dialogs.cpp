// The page's own dialogs on WebKitGTK: see gtk_page_dialogs.hpp.
#include "platform/gtk/gtk_page_dialogs.hpp"

#include <cstring>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {
// The engine's widget for a page's dialog, a child of the view while it shows.
constexpr const char* kDialogWidget = "WebKitScriptDialogImpl";
}  // namespace

PageDialogs::PageDialogs(WebKitWebView* view, std::function<void(bool)> shown,
                         std::function<void()> leave_question_went)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      shown_(std::move(shown)),
      leave_question_went_(std::move(leave_question_went)) {
    // Before the engine's own handler, which draws the dialog and keeps it.
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "remove", G_CALLBACK(on_child_removed), this);
    g_signal_connect_swapped(view_, "destroy", G_CALLBACK(+[](PageDialogs* self) {
                                 if (self->dialog_) webkit_script_dialog_unref(self->dialog_);
                                 self->dialog_ = nullptr;
                             }),
                             this);
}

PageDialogs::~PageDialogs() {
    g_signal_handlers_disconnect_by_data(view_, this);
    if (dialog_) webkit_script_dialog_unref(dialog_);
    g_object_unref(view_);
}

bool PageDialogs::leave_question_up() const {
    return dialog_ && webkit_script_dialog_get_dialog_type(dialog_) ==
                          WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<PageDialogs*>(data);
    // One at a time: the page waits for each. Held until its widget goes.
    if (self->dialog_) webkit_script_dialog_unref(self->dialog_);
    self->dialog_ = webkit_script_dialog_ref(dialog);
    if (self->shown_) self->shown_(true);
    return FALSE;  // the engine shows it as always
}

void PageDialogs::on_child_removed(GtkContainer*, GtkWidget* child, gpointer data) {
    auto* self = static_cast<PageDialogs*>(data);
    if (self->dialog_ && std::strcmp(G_OBJECT_TYPE_NAME(child), kDialogWidget) == 0) self->went();
}

void PageDialogs::went() {
    WebKitScriptDialog* dialog = dialog_;
    dialog_ = nullptr;
    const bool leave_question =
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    webkit_script_dialog_unref(dialog);  // the answer goes to the page now
    if (shown_) shown_(false);
    if (leave_question && leave_question_went_) leave_question_went_();
}

}  // namespace zv::platform::gtk

// ---------------------------------------------------------------- the window's side

namespace zv::platform::gtk {

void GtkWindowImpl::watch_page_dialogs() {
    page_dialogs_ = std::make_unique<PageDialogs>(
        view_,
        [this](bool up) {
            if (recovery_) recovery_->page_dialog(up);
        },
        [this] {
            if (close_pending_) follow_close_answer();
        });
}

void GtkWindowImpl::follow_close_answer() {
    // A page that may be left answers the close by closing, before it answers
    // anything asked after the question: a window still waiting for its close
    // once the page answers this was kept ("Stay on Page").
    if (!close_answer_) close_answer_ = g_cancellable_new();
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, "zorvane-close-answer", nullptr, close_answer_,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            if (cancelled) return;  // the window went: the page let it close
            auto* self = static_cast<GtkWindowImpl*>(data);
            if (!self->close_pending_ || !self->window_) return;
            self->close_pending_ = false;
            // The close that asked, and any quit it was part of, are off.
            self->shell_.quit_cancelled();
        },
        this);
}

}  // namespace zv::platform::gtk
