// Decisions a web view asks of the shell: navigation, new windows, permissions, and document life.
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_prompt.hpp"
#include "platform/permission_translation.hpp"
#include "support/text.hpp"

namespace zv::platform::gtk {

namespace {

// WebKitGTK reports a frame's navigation exactly like the top document's, with
// nothing in the action that names the frame. The page itself knows: a frame
// that is loading an address is an element of some document in the page whose
// source is that address. The question is asked in a world of its own, so the
// page's scripts cannot redefine what it reads.
constexpr const char* kProbeWorld = "zv-frame-probe";
constexpr const char* kFrameProbe = R"JS((function (target) {
  function source(frame) {
    if (frame.hasAttribute("srcdoc")) return "about:srcdoc";
    return frame.src || "about:blank";
  }
  function holds(doc, depth) {
    if (!doc || depth > 16) return false;
    for (const frame of doc.querySelectorAll("iframe, frame")) {
      if (source(frame) === target) return true;
      let inner = null;
      try { inner = frame.contentDocument; } catch (e) {}
      if (holds(inner, depth + 1)) return true;
    }
    return false;
  }
  return holds(document, 0);
})()JS";
// A page that cannot answer (its web process is busy or waiting on this very
// decision) gets the top-level policy after this long.
constexpr guint kProbePatienceMs = 700;

std::string probe_script(const std::string& uri) {
    std::string quoted;
    text::append_json_string(quoted, uri);  // a JSON string is a JavaScript string literal
    std::string script = kFrameProbe;
    script.replace(script.rfind("()"), 2, "(" + quoted + ")");
    return script;
}

// One pending navigation decision, answered by whichever comes first: the page's
// answer or the patience timer. Each of the two holds one reference.
struct FrameProbe {
    GtkShell* shell;
    WebKitWebView* view;
    WebKitPolicyDecision* decision;
    url::Url target;
    std::string uri;
    guint timer = 0;
    bool answered = false;
    int holders = 2;
};

void release(FrameProbe* probe) {
    if (--probe->holders > 0) return;
    g_object_unref(probe->decision);
    g_object_unref(probe->view);
    delete probe;
}

void answer(FrameProbe* probe, bool in_a_frame) {
    if (probe->answered) return;
    probe->answered = true;
    GtkWindowImpl* window = probe->shell->window_for_view(probe->view);
    if (!window) {
        webkit_policy_decision_ignore(probe->decision);  // the window is going away
        return;
    }
    if (in_a_frame) {
        webkit_policy_decision_use(probe->decision);  // frames load as the engine decides
        return;
    }
    window->decide_top_level(probe->decision, probe->target);
}

void on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<FrameProbe*>(data);
    try {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const bool in_a_frame = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        if (probe->timer) {
            g_source_remove(probe->timer);
            probe->timer = 0;
            release(probe);  // the timer's reference
        }
        answer(probe, in_a_frame);
    } catch (...) {
        answer(probe, false);
    }
    release(probe);
}

gboolean on_probe_timeout(gpointer data) {
    auto* probe = static_cast<FrameProbe*>(data);
    probe->timer = 0;
    try {
        answer(probe, false);
    } catch (...) {
    }
    release(probe);
    return G_SOURCE_REMOVE;
}

}  // namespace

void GtkWindowImpl::decide_top_level(WebKitPolicyDecision* decision, const url::Url& target) {
    if (settings_.on_navigation && !settings_.on_navigation(target))
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (!self->settings_.on_navigation) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    auto parsed = url::Url::parse(uri);
    if (!parsed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    try {
        // Only a frame's document is ever "about:srcdoc". "about:blank" passes every
        // top-level policy, and its decision may be one the page waits for, so it
        // is not worth a question.
        if (uri == "about:srcdoc") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        if (uri == "about:blank") {
            self->decide_top_level(decision, *parsed);
            return TRUE;
        }
        auto* probe =
            new FrameProbe{&self->shell_, WEBKIT_WEB_VIEW(g_object_ref(view)),
                           WEBKIT_POLICY_DECISION(g_object_ref(decision)), std::move(*parsed), uri};
        probe->timer = g_timeout_add(kProbePatienceMs, on_probe_timeout, probe);
        const std::string script = probe_script(uri);
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), kProbeWorld,
                                            nullptr, nullptr, on_probe_answer, probe);
    } catch (...) {
        webkit_policy_decision_ignore(decision);
    }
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
        permission_prompt_text(host_of_uri(self->committed_uri_.c_str()), kinds);
    ask_permission(GTK_WINDOW(self->window_), question, request);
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
    gtk_widget_destroy(self->window_);
}

}  // namespace zv::platform::gtk
