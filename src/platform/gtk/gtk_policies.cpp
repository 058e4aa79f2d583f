// Decisions a web view asks of the shell: navigation, new windows, permissions, and document life.
#include <cstdio>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_prompt.hpp"
#include "platform/permission_translation.hpp"
#include "recovery/shell_page.hpp"

namespace zv::platform::gtk {

void GtkWindowImpl::decide_top_level(WebKitPolicyDecision* decision, const url::Url& target,
                                     bool refused) {
    // The policy may take the address elsewhere (the browser) even when the
    // window refuses it in place.
    if ((settings_.on_navigation && !settings_.on_navigation(target)) || refused)
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
}

bool GtkWindowImpl::refuses_after_crash(const std::string& uri) const {
    if (!recovery_) return false;
    const std::string why = recovery_->refusal(uri);
    if (why.empty()) return false;
    std::fprintf(stderr, "zorvane: window %s: refusing %s: %s\n", label().c_str(),
                 recovery::address_for_log(uri).c_str(), why.c_str());
    return true;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (self->takes_submission_answer(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return TRUE;
        return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (!self->settings_.on_navigation) {
        if (!self->refuses_after_crash(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (self->refuses_held_scheme(decision, raw)) return TRUE;
    // WebKitGTK 2.50 gives a frame's navigation the same decision as the top
    // document's and does not say which frame it is for. Only a frame's
    // document is ever "about:srcdoc": that one loads as the engine decides.
    if (uri == "about:srcdoc") {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    auto parsed = url::Url::parse(uri);
    if (!parsed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A click that asks for a new window (Ctrl, Shift, the middle button)
    // goes where window.open for the address goes, never in place.
    if (self->asks_new_window(action)) {
        webkit_policy_decision_ignore(decision);
        self->open_as_new_window(*parsed);
        return TRUE;
    }
    // Refused in place only: where the policy takes the address (the browser)
    // is unchanged.
    const bool refused = self->refuses_after_crash(uri);
    if (!refused && self->lets_submission_through(action, *parsed)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (self->holds_navigations()) {
        if (!refused && self->settings_.may_navigate(*parsed))
            webkit_policy_decision_use(decision);
        else
            self->hold(decision, uri, std::move(*parsed), refused);
        return TRUE;
    }
    self->decide_top_level(decision, *parsed, refused);
    return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                    gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->settings_.on_new_window) return nullptr;  // WebKit's default: no new window
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    auto parsed = url::Url::parse(uri && *uri ? uri : "about:blank");
    if (!parsed) return nullptr;
    WindowRequestFeatures features;
    features.opener = std::make_shared<GtkOpener>(view);
    auto answer = self->settings_.on_new_window(*parsed, std::move(features));
    if (answer.kind != NewWindowAnswer::Kind::Create || !answer.window) return nullptr;
    return GTK_WIDGET(static_cast<GtkWindowImpl*>(answer.window)->view());
}

void GtkWindowImpl::on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // WebKit tells the features of a window.open only now, so a window made for
    // one is finished here: the requested position joins its definition, then
    // the window becomes ready (where a saved geometry of its label wins) and
    // shows. The shell always uses its own size. WebKit reports "no position"
    // as (0, 0), so a request for exactly that corner looks like none.
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(props, &geometry);
    auto& d = self->settings_.definition;
    if (geometry.x != 0 || geometry.y != 0) {
        d.x = geometry.x;
        d.y = geometry.y;
        gtk_window_move(GTK_WINDOW(self->window_), geometry.x, geometry.y);
    } else if (auto* opener = dynamic_cast<GtkOpener*>(self->settings_.opener.get())) {
        // As browsers place popups: centred on the window that opened it.
        self->place_on_opener(opener->view);
    }
    self->shell_.window_ready(*self);
    if (!self->window_) return;  // closed by the ready hook
    if (d.visible && !self->is_visible())
        self->show_and_focus();
    else if (self->is_visible())
        gtk_window_present(GTK_WINDOW(self->window_));
}

gboolean GtkWindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request,
                                      gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    PermissionRequestTraits t;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* um = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        t.user_media = true;
        t.audio = webkit_user_media_permission_is_for_audio_device(um);
        t.video = webkit_user_media_permission_is_for_video_device(um);
        t.display = webkit_user_media_permission_is_for_display_device(um);
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        t.geolocation = true;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        t.notification = true;
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        t.clipboard = true;
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        t.device_info = true;
    } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        t.pointer_lock = true;
    } else if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) {
        t.media_key_system = true;
    } else if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
        t.website_data_access = true;
    }
    const auto kinds = permission_kinds(t);
    std::vector<PermissionAnswer> answers;
    for (auto k : kinds)
        answers.push_back(self->settings_.on_permission ? self->settings_.on_permission(k)
                                                        : PermissionAnswer::Default);
    switch (combine_answers(answers)) {
        case PermissionAnswer::Allow:
            webkit_permission_request_allow(request);
            return TRUE;
        case PermissionAnswer::Deny:
            webkit_permission_request_deny(request);
            return TRUE;
        case PermissionAnswer::Default:
            break;
    }
    // What a browser does: ask the user.
    const std::string question =
        permission_prompt_text(host_of_uri(self->committed_uri_.c_str()), t);
    std::function<void(bool)> on_answer;
    if (self->settings_.on_permission_answered) {
        on_answer = [tell = self->settings_.on_permission_answered, kinds,
                     page = self->committed_uri_](bool allowed) {
            for (auto k : kinds) tell(k, page, allowed);
        };
    }
    ask_permission(GTK_WINDOW(self->window_), question, request, std::move(on_answer));
    return TRUE;
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(self->view_);
    self->committed_uri_ = uri ? uri : "";
    self->shell_.document_created(*self);
}

void GtkWindowImpl::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    // While a load is pending the engine's address is the destination; only a
    // move within the shown document (history state, fragment) counts here.
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (webkit_web_view_is_loading(view) || self->committed_uri_.empty()) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri) self->committed_uri_ = uri;
}

void GtkWindowImpl::on_web_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // The page let a close of the window go ahead.
    if (self->close_pending_) {
        self->close_pending_ = false;
        self->shell_.window_event(*self, {WindowEvent::Kind::CloseRequested, {}, {}});
    }
    if (self->window_) gtk_widget_destroy(self->window_);
}

}  // namespace zv::platform::gtk
