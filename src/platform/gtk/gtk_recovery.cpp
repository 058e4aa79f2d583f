// Recovery of a window's page on WebKitGTK: see gtk_recovery.hpp.
#include "platform/gtk/gtk_recovery.hpp"

#include <cstdio>
#include <exception>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

using recovery::LoadFailureKind;

// The shell's pages live under a path that no built-in front-end file can have.
constexpr std::string_view kShellPagePrefix = "zorvane://localhost/shell-page/";

// Response ids for the bar's buttons. They are positive because GTK keeps the negative values for
// its own responses, such as the one for closing.
enum UnresponsiveAnswer { kWait = 1, kReload = 2 };

// Turns a GLib error into the failure kind that recovery_ works with. A missing network changes
// only name and connection failures: HOST_NOT_FOUND gives Offline without a network and
// NameNotResolved with one, while TIMED_OUT stays TimedOut either way.
LoadFailureKind classify(const GError* error, bool network_available) {
    if (!error) return LoadFailureKind::Other;
    const bool offline = !network_available;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return LoadFailureKind::Cancelled;
            case WEBKIT_NETWORK_ERROR_TRANSPORT:
            case WEBKIT_NETWORK_ERROR_FAILED:
                return offline ? LoadFailureKind::Offline : LoadFailureKind::CannotConnect;
            default:
                return LoadFailureKind::Other;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
                   ? LoadFailureKind::Interrupted
                   : LoadFailureKind::Other;
    }
    if (error->domain == G_RESOLVER_ERROR)
        return offline ? LoadFailureKind::Offline : LoadFailureKind::NameNotResolved;
    if (error->domain == G_TLS_ERROR) {
        return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailureKind::CertificateRejected
                                                          : LoadFailureKind::SecureConnection;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return LoadFailureKind::Cancelled;
            case G_IO_ERROR_TIMED_OUT:
                return LoadFailureKind::TimedOut;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return offline ? LoadFailureKind::Offline : LoadFailureKind::NameNotResolved;
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_PROXY_FAILED:
            case G_IO_ERROR_PROXY_NOT_ALLOWED:
                return offline ? LoadFailureKind::Offline : LoadFailureKind::CannotConnect;
            // Named here because the default below would call them a lost connection, though they
            // say nothing about the connection having dropped.
            case G_IO_ERROR_NOT_SUPPORTED:
            case G_IO_ERROR_NOT_FOUND:
            case G_IO_ERROR_PERMISSION_DENIED:
                return LoadFailureKind::Other;
            default:
                // Closed, reset, broken pipe, truncated answer: the connection went away.
                return LoadFailureKind::ConnectionLost;
        }
    }
    // libsoup's own errors: an answer that could not be read is a lost connection.
    if (g_str_equal(g_quark_to_string(error->domain), "soup-session-error-quark") &&
        error->code == 0 /* parsing */)
        return LoadFailureKind::ConnectionLost;
    return LoadFailureKind::Other;
}

// Any reason without a case of its own counts as a crash, the same as WEBKIT_WEB_PROCESS_CRASHED.
recovery::ProcessEnd process_end(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return recovery::ProcessEnd::OutOfMemory;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return recovery::ProcessEnd::EndedByShell;
        case WEBKIT_WEB_PROCESS_CRASHED:
            break;
    }
    return recovery::ProcessEnd::Crashed;
}

// Signal handlers are C callbacks: nothing may escape them.
template <typename F>
void guarded(const char* what, F&& f) {
    // An exception ends only the work in f: it is logged and the handler still returns normally,
    // so callers must set up their return value so that it holds when f stops halfway.
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvane: %s: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "zorvane: %s failed\n", what);
    }
}

}  // namespace

// Takes its own reference to the view, so the destructor can still disconnect from it after the
// widget has been destroyed. The handlers below get this as their data, so the object must stay at
// one address while they are connected.
WindowRecovery::WindowRecovery(WebKitWebView* view, bool retries, std::string label)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), label_(std::move(label)), recovery_(retries) {
    // Connected before the window's own policy handler: the shell's page is the
    // shell's own load, not a navigation for the page's policy to judge.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_started), this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(on_progress), this);
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), this);
    // The widget can be destroyed before this object is deleted. Timers that would touch the view
    // must stop at that moment, not in the destructor.
    g_signal_connect_swapped(view_, "destroy",
                             G_CALLBACK(+[](WindowRecovery* self) { self->view_gone(); }), this);
    // The default monitor belongs to GLib, hence the extra reference. The state read here is the
    // starting point from which on_network_changed tells a return of the network from other
    // changes.
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    network_available_ = g_network_monitor_get_network_available(monitor_);
    monitor_handler_ =
        g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

// Everything that carries this as callback data goes first: timers, resource handlers, the
// monitor's handler, then the view's. The references are dropped only after their handlers, since
// an unref may free the object.
WindowRecovery::~WindowRecovery() {
    view_gone();
    forget_resources();
    g_signal_handler_disconnect(monitor_, monitor_handler_);
    g_object_unref(monitor_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
}

// Runs on the view's destroy signal and again from the destructor; the second run does nothing
// because cancel leaves each id at 0. With gone_ set, both carry_out overloads ignore further
// actions, so no new timer or load starts through them.
void WindowRecovery::view_gone() {
    gone_ = true;
    cancel(retry_source_);
    cancel(stall_source_);
    cancel(unresponsive_source_);
}

// Each entry owns one reference to its resource. The handlers come off before that reference is
// dropped, because it may be the last one.
void WindowRecovery::forget_resources() {
    for (auto& [resource, load] : loading_resources_) {
        g_signal_handlers_disconnect_by_data(resource, this);
        g_object_unref(resource);
    }
    loading_resources_.clear();
}

void WindowRecovery::on_resource_started(WebKitWebView*, WebKitWebResource* resource,
                                         WebKitURIRequest* request, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    // A resource already tracked must not get a second set of handlers or a second reference,
    // since on_resource_done gives back just one.
    if (self->loading_resources_.contains(resource)) return;
    const char* asked = webkit_uri_request_get_uri(request);
    // Keeps the address as first asked for. A redirect can change the resource's own address, and
    // on_resource_done reports both when the load succeeds.
    self->loading_resources_.emplace(WEBKIT_WEB_RESOURCE(g_object_ref(resource)),
                                     ResourceLoad{asked ? asked : "", false});
    self->crash_refusals_.load_started();
    g_signal_connect(resource, "finished", G_CALLBACK(on_resource_done), self);
    g_signal_connect(resource, "failed", G_CALLBACK(+[](WebKitWebResource* r, GError*, gpointer d) {
                         auto* s = static_cast<WindowRecovery*>(d);
                         // Only marks the entry. WebKit sends "finished" after "failed" as well,
                         // so on_resource_done does the clean-up in both cases and uses the mark
                         // to avoid reporting a success.
                         if (auto it = s->loading_resources_.find(r);
                             it != s->loading_resources_.end()) {
                             it->second.failed = true;
                             s->crash_refusals_.load_failed(it->second.asked);
                         }
                     }),
                     self);
}

void WindowRecovery::on_resource_done(WebKitWebResource* resource, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    auto it = self->loading_resources_.find(resource);
    if (it == self->loading_resources_.end()) return;
    if (!it->second.failed) {
        const char* uri = webkit_web_resource_get_uri(resource);
        self->crash_refusals_.load_succeeded(it->second.asked, uri ? uri : "");
    }
    // The map's reference keeps the resource alive through the disconnect and the erase, so it is
    // given back last.
    g_signal_handlers_disconnect_by_data(resource, self);
    self->loading_resources_.erase(it);
    g_object_unref(resource);
}

// Takes the field itself so that it can be set to 0. A timer callback here sets its field to 0
// before working, because its source ends by returning G_SOURCE_REMOVE and the old id must not be
// removed again later.
void WindowRecovery::cancel(guint& source) {
    if (source) g_source_remove(source);
    source = 0;
}

// Puts an overlay in the place of the web view inside box, with the view as its main child and the
// two bars on top. The view must already be packed in box: its packing and position are read first
// and given to the overlay.
void WindowRecovery::wrap_view(GtkWidget* box) {
    GtkWidget* web = GTK_WIDGET(view_);
    GtkPackType pack = GTK_PACK_END;
    gboolean expand = TRUE, fill = TRUE;
    guint padding = 0;
    gint position = 0;
    gtk_box_query_child_packing(GTK_BOX(box), web, &expand, &fill, &padding, &pack);
    gtk_container_child_get(GTK_CONTAINER(box), web, "position", &position, nullptr);

    GtkWidget* overlay = gtk_overlay_new();
    // The box may hold the only other reference that keeps the view alive. This one carries it
    // across the gap between leaving the box and joining the overlay.
    g_object_ref(web);
    gtk_container_remove(GTK_CONTAINER(box), web);
    gtk_container_add(GTK_CONTAINER(overlay), web);
    g_object_unref(web);

    // A thin bar over the top edge of the page, as browsers show it.
    progress_ = gtk_progress_bar_new();
    gtk_widget_set_valign(progress_, GTK_ALIGN_START);
    gtk_widget_set_halign(progress_, GTK_ALIGN_FILL);
    gtk_widget_set_can_focus(progress_, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(progress_), "osd");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "progressbar trough, progressbar progress "
                                    "{ min-height: 3px; border: 0; border-radius: 0; }"
                                    "progressbar trough { background: transparent; }"
                                    "progressbar progress { background: #4f46e5; }",
                                    -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(progress_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // A later gtk_widget_show_all on the window would otherwise reveal the bar with no load
    // running. Only loading and on_progress show it.
    gtk_widget_set_no_show_all(progress_, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), progress_);
    // Lets clicks on the strip under the bar reach the page. The unresponsive bar does not get
    // this setting, since its buttons need the clicks.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), progress_, TRUE);

    unresponsive_bar_ = gtk_info_bar_new_with_buttons("_Wait", kWait, "_Reload", kReload, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(unresponsive_bar_), GTK_MESSAGE_WARNING);
    gtk_widget_set_valign(unresponsive_bar_, GTK_ALIGN_START);
    GtkWidget* text = gtk_label_new(
        "This page is not responding. You can wait for it, or end it and load it again.");
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(unresponsive_bar_))),
                      text);
    // The bar is shown later with plain gtk_widget_show, which does not show children, so the
    // label has to be made visible now.
    gtk_widget_show(text);
    g_signal_connect(unresponsive_bar_, "response", G_CALLBACK(on_unresponsive_answer), this);
    gtk_widget_set_no_show_all(unresponsive_bar_, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), unresponsive_bar_);

    if (pack == GTK_PACK_END)
        gtk_box_pack_end(GTK_BOX(box), overlay, expand, fill, padding);
    else
        gtk_box_pack_start(GTK_BOX(box), overlay, expand, fill, padding);
    // Packing adds the overlay as the last child, so it is moved back to the index the view had.
    // Otherwise it could change places with other children of the box.
    gtk_box_reorder_child(GTK_BOX(box), overlay, position);
}

// Matches only the latest shell page. Once a second page is shown, the address ending in 1 no
// longer counts, and before the first one nothing does.
bool WindowRecovery::is_shell_page(const char* uri) const {
    return uri && !shell_uri_.empty() && shell_uri_ == uri;
}

// True only while a committed page of the window's own is shown by a process that still answers. A
// shell page, a crashed process and a hung one all give false.
bool WindowRecovery::live_document() const {
    return live_ && !crashed_ && webkit_web_view_get_is_web_process_responsive(view_);
}

// Loads the page the window is meant to show, which can differ from the address in the view while
// a shell page covers a failure. If no load has set intended_ yet, the view's address is used, but
// never a shell page's, as that would only repeat the message.
void WindowRecovery::load_intended() {
    if (intended_.empty()) {
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri || is_shell_page(uri)) return;
        intended_ = uri;
    }
    // A hung process would never start the load: end it, and the page comes back.
    if (!webkit_web_view_get_is_web_process_responsive(view_)) {
        // The end of the process reaches on_process_terminated as EndedByShell, and recovery_
        // chooses the next step there. Loading here as well would start a second, competing load.
        webkit_web_view_terminate_web_process(view_);
        return;
    }
    load(intended_);
}

// Gives the HTML for the current shell page's address. An older shell address gets nullopt,
// because only the latest HTML is kept.
std::optional<std::string> WindowRecovery::page_for(std::string_view uri) const {
    if (shell_uri_.empty() || uri != shell_uri_) return std::nullopt;
    return shell_html_;
}

// Drops a waiting retry first, so that it cannot fire later and restart the page this call is
// loading.
void WindowRecovery::load(const std::string& address) {
    cancel(retry_source_);
    webkit_web_view_load_uri(view_, address.c_str());
}

// Shows a page written by the shell in place of the intended one, leaving intended_ alone. The
// address and HTML are stored before the load starts, because the policy handler, the load
// handlers and page_for all recognise the page by shell_uri_.
void WindowRecovery::show_page(const recovery::ShellPage& page) {
    // A fresh address for each page: the engine must not answer from its cache.
    shell_uri_ = std::string(kShellPagePrefix) + std::to_string(++shell_pages_);
    shell_html_ = recovery::render_shell_page(page);
    // Cleared now rather than at the commit, so live_document does not report the old page while
    // the shell's is on its way.
    live_ = false;
    webkit_web_view_load_uri(view_, shell_uri_.c_str());
}

// Starts a single retry, replacing one that is still waiting, so at most one is pending.
void WindowRecovery::arm_retry(std::chrono::seconds in) {
    cancel(retry_source_);
    retry_source_ = g_timeout_add_seconds(
        static_cast<guint>(in.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WindowRecovery*>(data);
            // Must come before carry_out, which may cancel or arm a retry itself: clearing the
            // field afterwards would lose the id of a newly armed timer.
            self->retry_source_ = 0;
            guarded("retrying the page", [self] { self->carry_out(self->recovery_.retry_due()); });
            return G_SOURCE_REMOVE;
        },
        this);
}

// Performs what recovery_ decided. Failed loads, ended processes, due retries and a returning
// network all lead here, so the gone_ test covers each of them.
void WindowRecovery::carry_out(const recovery::RecoveryAction& action) {
    using Kind = recovery::RecoveryAction::Kind;
    if (gone_) return;
    switch (action.kind) {
        case Kind::None:
            return;
        case Kind::Load:
            load(action.address);
            return;
        case Kind::ShowPage:
            // The retry armed next survives this page's own load: on_load_changed returns early
            // for a shell page, before it cancels retry_source_. Any other load that starts does
            // cancel it.
            show_page(action.page);
            if (action.retry_in) arm_retry(*action.retry_in);
            return;
    }
}

// The common path for a load that failed. The flag keeps the later LOAD_FINISHED from being
// counted as a success, and intended_ keeps the real address so that a retry does not aim at the
// shell page.
void WindowRecovery::failed(const std::string& address, LoadFailureKind kind) {
    loading(false);
    intended_ = address;
    failed_this_load_ = true;
    carry_out(recovery_.load_failed(address, kind));
}

// Turning it off also stops the stall timer, even when wrap_view has not made a bar yet. Turning
// it on sets the fraction before showing the bar, so the previous load's fill does not flash up.
void WindowRecovery::loading(bool on) {
    if (!on) cancel(stall_source_);
    if (!progress_) return;
    if (on) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_),
                                      webkit_web_view_get_estimated_load_progress(view_));
        gtk_widget_show(progress_);
    } else {
        gtk_widget_hide(progress_);
    }
}

// Gives up on a load whose document has not arrived and which has shown no progress for
// kStallTimeout.
void WindowRecovery::stalled() {
    const char* uri = webkit_web_view_get_uri(view_);
    const std::string address = uri ? uri : intended_;
    std::fprintf(stderr, "zorvane: no answer for %s after %llds; giving up\n",
                 recovery::address_for_log(address).c_str(),
                 static_cast<long long>(recovery::kStallTimeout.count()));
    // Stopping makes WebKit report the load as cancelled, which normally counts as no failure.
    // While this flag is set, on_load_failed turns that report into NoAnswer, so the user gets a
    // page that explains the silence.
    stopping_stalled_ = true;
    webkit_web_view_stop_loading(view_);
    stopping_stalled_ = false;
    // Normally the stop reports the load as failed (and cancelled) at once.
    if (!failed_this_load_) failed(address, LoadFailureKind::NoAnswer);
}

// Returning TRUE ends the signal, so the window's own policy never sees the shell's page. Other
// navigations are noted in crash_refusals_ and passed on with FALSE for the window to decide.
gboolean WindowRecovery::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->shell_uri_.empty() || !self->is_shell_page(uri)) {
        if (uri) self->crash_refusals_.navigation_started(uri);
        return FALSE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

void WindowRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    guarded("following the page load", [&] {
        const char* uri = webkit_web_view_get_uri(view);
        const bool shell_page = self->is_shell_page(uri);
        switch (event) {
            case WEBKIT_LOAD_STARTED:
                // These three describe a single load, so they are cleared for a shell page too,
                // before the early return.
                self->failed_this_load_ = false;
                self->held_this_load_ = false;
                self->committed_ = false;
                if (shell_page) return;
                // Someone (the user, the page, a retry) loads a page: no retry may cut in.
                cancel(self->retry_source_);
                if (uri) self->intended_ = uri;
                self->loading(true);
                // Called by hand to start the stall timer. A server that never answers may cause
                // no change in progress, and then no signal would ever arm it.
                on_progress(G_OBJECT(view), nullptr, self);
                return;
            case WEBKIT_LOAD_REDIRECTED:
                // Follows the redirect, so a failure or retry after it concerns the new address,
                // not the one first asked for.
                if (uri && !shell_page) self->intended_ = uri;
                return;
            case WEBKIT_LOAD_COMMITTED:
                // From here on_progress no longer arms the stall timer. A shell page also clears
                // crashed_, since a commit means a working process again, but it does not make the
                // document live.
                self->committed_ = true;
                self->crashed_ = false;
                self->live_ = !shell_page;
                if (!shell_page) {
                    if (uri) self->intended_ = uri;
                    // The document arrived; what it loads after is the page's business.
                    cancel(self->stall_source_);
                }
                return;
            case WEBKIT_LOAD_FINISHED:
                // A shell page that finishes must not reach load_succeeded below: the page the
                // user wanted has still not loaded.
                if (shell_page) return;
                // The start of the held navigation had moved intended_ to an address that was
                // never shown.
                if (self->held_this_load_ && uri) self->intended_ = uri;  // the page it kept
                self->loading(false);
                // WebKit sends LOAD_FINISHED after a failed load too, so only the flag tells
                // success from failure here.
                if (!self->failed_this_load_) {
                    cancel(self->retry_source_);
                    self->recovery_.load_succeeded();
                }
                return;
        }
    });
}

gboolean WindowRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    // Stays FALSE on each early return and when an exception cuts the work short, which leaves the
    // failure to WebKit's default handling.
    gboolean handled = FALSE;
    guarded("handling a failed load", [&] {
        if (self->is_shell_page(failing_uri)) return;
        // A held navigation's end is the window's policy's business.
        if (is_held_address(failing_uri)) {
            self->held_this_load_ = true;
            return;
        }
        // Set before the kind is examined, so a cancelled load is not taken for a success when it
        // finishes. It also tells stalled that the stop was reported and needs no second call to
        // failed.
        self->failed_this_load_ = true;
        auto kind = classify(error, self->network_available_);
        if (self->stopping_stalled_) kind = LoadFailureKind::NoAnswer;
        // A stopped load, or one handed to a download, is no failure; the load
        // that replaced it (if any) goes on.
        if (!recovery::is_failure(kind)) return;
        const std::string address = failing_uri ? failing_uri : self->intended_;
        std::fprintf(stderr, "zorvane: %s could not be loaded: %s (%s %d)\n",
                     recovery::address_for_log(address).c_str(),
                     error ? error->message : "unknown error",
                     error ? g_quark_to_string(error->domain) : "-", error ? error->code : 0);
        self->failed(address, kind);
        handled = TRUE;  // the shell's page instead of the engine's
    });
    return handled;
}

gboolean WindowRecovery::on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                       GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    // The TRUE below stands outside guarded, so the load stays refused even if showing the shell's
    // page throws.
    guarded("handling a certificate error", [&] {
        const std::string address = failing_uri ? failing_uri : self->intended_;
        std::fprintf(stderr, "zorvane: %s could not be loaded: the certificate is not trusted\n",
                     recovery::address_for_log(address).c_str());
        self->failed(address, LoadFailureKind::CertificateRejected);
    });
    return TRUE;  // never load a page whose server could not be verified
}

// Resets everything tied to the old process, then lets recovery_ choose between loading the page
// again and showing what happened. intended_ is left unchanged, since it names the page to bring
// back.
void WindowRecovery::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    guarded("handling the end of the web process", [&] {
        self->crashed_ = true;
        self->live_ = false;
        self->loading(false);
        cancel(self->unresponsive_source_);
        if (self->unresponsive_bar_) gtk_widget_hide(self->unresponsive_bar_);
        // The old watch belonged to a process that no longer exists. Without a reset, its state
        // could bring up the bar for the new one.
        self->unresponsive_ = {};  // a new process starts answering
        const auto end = process_end(reason);
        // What was loading may have ended it; never the page the window means to show.
        if (end == recovery::ProcessEnd::Crashed)
            self->crash_refusals_.process_crashed(self->intended_);
        else
            self->crash_refusals_.process_ended();
        // Disconnects the old resources, so a late signal from one of them cannot report a load to
        // crash_refusals_ after the end of its process was recorded.
        self->forget_resources();
        const auto action =
            self->recovery_.process_ended(self->intended_, end, recovery::Clock::now());
        std::fprintf(stderr, "zorvane: window %s: %s; %s\n", self->label_.c_str(),
                     std::string(recovery::describe(end)).c_str(),
                     action.kind == recovery::RecoveryAction::Kind::Load ? "loading the page again"
                                                                         : "showing what happened");
        self->carry_out(action);
    });
}

// Serves the progress signal and the direct call at the start of a load, so it relies only on data
// and reads the rest from the view. Outside a load, or during a shell page, it leaves the bar
// hidden.
void WindowRecovery::on_progress(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    if (!webkit_web_view_is_loading(self->view_) ||
        self->is_shell_page(webkit_web_view_get_uri(self->view_)))
        return;
    if (self->progress_) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->progress_),
                                      webkit_web_view_get_estimated_load_progress(self->view_));
        gtk_widget_show(self->progress_);
    }
    if (self->committed_) return;
    // Until the document arrives, each sign of progress restarts the wait.
    cancel(self->stall_source_);
    self->stall_source_ = g_timeout_add_seconds(
        static_cast<guint>(recovery::kStallTimeout.count()),
        +[](gpointer d) -> gboolean {
            auto* s = static_cast<WindowRecovery*>(d);
            // Cleared first because stalled leads to loading(false), which cancels any
            // stall_source_ still set.
            s->stall_source_ = 0;
            guarded("giving up on a silent load", [s] { s->stalled(); });
            return G_SOURCE_REMOVE;
        },
        self);
}

// Shows the bar after a delay instead of at once. The state is tested again when the time is up,
// because the process may have recovered or the watch may have stopped counting meanwhile.
void WindowRecovery::arm_unresponsive_check(std::chrono::seconds in) {
    cancel(unresponsive_source_);
    unresponsive_source_ = g_timeout_add_seconds(
        static_cast<guint>(in.count()),
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WindowRecovery*>(data);
            self->unresponsive_source_ = 0;
            if (!webkit_web_view_get_is_web_process_responsive(self->view_) &&
                self->unresponsive_.counting() && self->unresponsive_bar_)
                gtk_widget_show(self->unresponsive_bar_);
            return G_SOURCE_REMOVE;
        },
        this);
}

// Applies the watch's answer: None changes nothing, Arm starts the grace period, and anything else
// calls off the check and hides the bar.
void WindowRecovery::carry_out(recovery::UnresponsiveWatch::Action action) {
    using Action = recovery::UnresponsiveWatch::Action;
    if (gone_ || action == Action::None) return;
    if (action == Action::Arm) return arm_unresponsive_check(recovery::kUnresponsiveGrace);
    cancel(unresponsive_source_);
    if (unresponsive_bar_) gtk_widget_hide(unresponsive_bar_);
}

// An empty result means the address may load. GtkWindowImpl::refuses_after_crash logs any other
// result as the reason and keeps the address from loading in the window.
std::string WindowRecovery::refusal(std::string_view uri) const {
    return crash_refusals_.refusal(uri, intended_);
}

// A dialog opening or closing goes through the same watch as the process's responsiveness, so the
// two together steer one timer and one bar.
void WindowRecovery::page_dialog(bool up) { carry_out(unresponsive_.dialog_changed(up)); }

void WindowRecovery::on_responsive(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    self->carry_out(self->unresponsive_.responsive_changed(
        webkit_web_view_get_is_web_process_responsive(self->view_)));
}

// Reload goes through load_intended, which ends the process if it still hangs and simply loads if
// it has recovered. Every other answer, including closing the bar, counts as waiting and brings
// the question back after four times the usual grace period, provided the page still hangs.
void WindowRecovery::on_unresponsive_answer(GtkInfoBar* bar, gint answer, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    gtk_widget_hide(GTK_WIDGET(bar));
    guarded("answering the unresponsive page", [&] {
        if (answer == kReload) {
            std::fprintf(stderr, "zorvane: window %s: ending the unresponsive page\n",
                         self->label_.c_str());
            self->load_intended();
        } else if (!webkit_web_view_get_is_web_process_responsive(self->view_) &&
                   self->unresponsive_.counting()) {
            // Waiting is a choice for a while, not forever: ask again later.
            self->arm_unresponsive_check(recovery::kUnresponsiveGrace * 4);
        }
    });
}

// Acts only on a change from no network to a network: false then true retries, while true then
// true, as when switching connections, does nothing. The new state is stored before the early
// return because classify needs it to recognise Offline.
void WindowRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<WindowRecovery*>(data);
    const bool came_back = available && !self->network_available_;
    self->network_available_ = available;
    if (!came_back) return;
    guarded("retrying after the network came back",
            [self] { self->carry_out(self->recovery_.network_back()); });
}

// ---------------------------------------------------------------- the window's side

void GtkWindowImpl::attach_recovery() {
    // Windows of their own retry by themselves; popups show a short page and wait.
    recovery_ = std::make_unique<WindowRecovery>(view_, !settings_.opener, label());
    // Has to follow the packing of the view into box_, and gives this window the progress and
    // unresponsive bars.
    recovery_->wrap_view(box_);
}

// Also false when the view or its recovery does not exist, so callers need no check of their own.
bool GtkWindowImpl::has_live_document() const {
    return view_ && recovery_ && recovery_->live_document();
}

// Success means only that the reload was requested. Whether the page arrives is learned later,
// through the load signals.
Result<void> GtkWindowImpl::load_intended() {
    if (!view_ || !recovery_) return fail("window is gone");
    recovery_->load_intended();
    return {};
}

// nullopt tells the caller that the address is not the shell page now in use, or that the window
// has no recovery.
std::optional<std::string> GtkWindowImpl::shell_page_for(std::string_view uri) const {
    if (!recovery_) return std::nullopt;
    return recovery_->page_for(uri);
}

}  // namespace zv::platform::gtk
