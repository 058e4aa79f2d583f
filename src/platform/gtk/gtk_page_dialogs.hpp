#pragma once
// The page's own dialogs on WebKitGTK (alert, confirm, prompt and the
// "leave this page?" question), which the engine draws over the page: while
// one is up the web process waits for the user. This tells when one shows and
// goes.
#include <webkit2/webkit2.h>

#include <functional>

namespace zv::platform::gtk {

class PageDialogs {
  public:
    // `shown(up)`: a dialog of the page showed (true) or went (false).
    // `leave_question_went()`: "leave this page?" was answered (the engine
    // does not tell which answer: a page that may be left goes on to close or load).
    PageDialogs(WebKitWebView* view, std::function<void(bool up)> shown,
                std::function<void()> leave_question_went);
    ~PageDialogs();
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    // "Leave this page?" is up, waiting for the user.
    bool leave_question_up() const;

  private:
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static void on_child_removed(GtkContainer*, GtkWidget*, gpointer);
    void went();

    WebKitWebView* view_;
    std::function<void(bool)> shown_;
    std::function<void()> leave_question_went_;
    WebKitScriptDialog* dialog_ = nullptr;  // the one shown, held while it shows
};

}  // namespace zv::platform::gtk
