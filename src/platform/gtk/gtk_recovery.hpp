#pragma once
// A window's recovery on WebKitGTK: the shell's own page in place of a page
// that could not be reached, automatic retries, reloading after the web
// process died, the question when it hangs, and the loading progress bar.
// The decisions are zv::recovery's; this carries them out.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "recovery/crash_refusals.hpp"
#include "recovery/load_recovery.hpp"
#include "recovery/unresponsive_watch.hpp"

namespace zv::platform::gtk {

class WindowRecovery {
  public:
    // `retries`: the window retries by itself (a window of its own, not a popup).
    WindowRecovery(WebKitWebView* view, bool retries, std::string label);
    ~WindowRecovery();
    WindowRecovery(const WindowRecovery&) = delete;
    WindowRecovery& operator=(const WindowRecovery&) = delete;

    // Puts the view into an overlay holding the progress bar and the
    // unresponsive-page bar; the overlay takes the view's place in `box`.
    void wrap_view(GtkWidget* box);

    bool live_document() const;
    void load_intended();
    // The shell's page for a local-content request of this view, if it is one.
    std::optional<std::string> page_for(std::string_view uri) const;
    void view_gone();
    // Why the window refuses to load `uri` in place, after its web process
    // crashed; empty when it does not (recovery::CrashRefusals).
    std::string refusal(std::string_view uri) const;
    // One of the page's own dialogs showed (true) or went: the page waits for
    // the user, and that time is no hang.
    void page_dialog(bool up);

  private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void on_progress(GObject*, GParamSpec*, gpointer);
    static void on_responsive(GObject*, GParamSpec*, gpointer);
    static void on_network_changed(GNetworkMonitor*, gboolean, gpointer);
    static void on_unresponsive_answer(GtkInfoBar*, gint, gpointer);
    static void on_resource_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*,
                                    gpointer);
    static void on_resource_done(WebKitWebResource*, gpointer);
    void forget_resources();

    void failed(const std::string& address, recovery::LoadFailureKind kind);
    void carry_out(const recovery::RecoveryAction& action);
    void show_page(const recovery::ShellPage& page);
    void arm_retry(std::chrono::seconds in);
    void arm_unresponsive_check(std::chrono::seconds in);
    void carry_out(recovery::UnresponsiveWatch::Action action);
    void load(const std::string& address);
    void loading(bool on);
    void stalled();
    bool is_shell_page(const char* uri) const;
    static void cancel(guint& source);

    WebKitWebView* view_;
    std::string label_;
    recovery::LoadRecovery recovery_;
    GNetworkMonitor* monitor_ = nullptr;
    gulong monitor_handler_ = 0;
    bool network_available_ = true;
    recovery::UnresponsiveWatch unresponsive_;
    GtkWidget* progress_ = nullptr;
    GtkWidget* unresponsive_bar_ = nullptr;

    std::string intended_;    // the address the window means to show
    std::string shell_uri_;   // the address of the shell's page being shown, if any
    std::string shell_html_;  // its content
    unsigned shell_pages_ = 0;
    bool live_ = false;  // a document that can run script is shown
    bool crashed_ = false;
    bool failed_this_load_ = false;
    bool held_this_load_ = false;  // a held navigation the window refused: it meant no other page
    bool stopping_stalled_ = false;
    bool committed_ = false;
    bool gone_ = false;  // the view was destroyed; its window is on its way out
    guint retry_source_ = 0, stall_source_ = 0, unresponsive_source_ = 0;
    // Loads (of the page or of its frames) under way, each held with a reference,
    // with the address it was asked for and whether it failed.
    struct ResourceLoad {
        std::string asked;
        bool failed = false;
    };
    std::map<WebKitWebResource*, ResourceLoad> loading_resources_;
    // What is refused after the web process crashed while it was loading.
    recovery::CrashRefusals crash_refusals_;
};

}  // namespace zv::platform::gtk
