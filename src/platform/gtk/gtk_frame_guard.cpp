// The shell's side of holding navigations that may be a frame's: loading the
// web-process module, answering held addresses, and the window's decisions.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/gtk/frame_guard/frame_guard.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace fg = frame_guard;

namespace {

// Keeps a window's held navigations to the last few: one the engine never
// answered (a frame's address that does not load) falls out.
constexpr std::size_t MaxHeld = 64;

std::optional<std::filesystem::path> module_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (auto folder :
         {exe.parent_path() / fg::BuildFolder, exe.parent_path() / fg::InstalledFolder}) {
        if (std::filesystem::is_regular_file(folder / fg::ModuleFile, ec))
            return folder.lexically_normal();
    }
    return std::nullopt;
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    const auto* folder = static_cast<const std::string*>(data);
    webkit_web_context_set_web_extensions_directory(context, folder->c_str());
}

// Held addresses come only from the module's rewrite of a top document's
// request; their content is never shown, as the window refuses the response.
void on_held_scheme(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* empty = g_memory_input_stream_new();
    webkit_uri_scheme_request_finish(request, empty, 0, "text/plain");
    g_object_unref(empty);
}

}  // namespace

bool is_held_address(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    return text.size() > fg::HeldScheme.size() && text.starts_with(fg::HeldScheme) &&
           text[fg::HeldScheme.size()] == ':';
}

void attach_frame_guard(WebKitWebContext* context) {
    const std::string scheme(fg::HeldScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_held_scheme, nullptr,
                                           nullptr);
    auto folder = module_folder();
    if (!folder) {
        std::fprintf(stderr,
                     "zorvane: %s not found beside the program or in %s: frames' navigations "
                     "go through the window's navigation policy\n",
                     std::string(fg::ModuleFile).c_str(), std::string(fg::InstalledFolder).c_str());
        return;
    }
    auto* kept = new std::string(folder->string());  // lives as long as the context
    g_signal_connect_data(
        context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), kept,
        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
}

gboolean GtkWindowImpl::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (fg::ReadyMessage != webkit_user_message_get_name(message)) return FALSE;
    self->frame_guard_ready_ = true;
    return TRUE;
}

void GtkWindowImpl::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    // The next process says again whether its module runs.
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->frame_guard_ready_ = false;
    self->held_.clear();
}

bool GtkWindowImpl::holds_navigations() const {
    return frame_guard_ready_ && settings_.may_navigate && settings_.on_navigation;
}

void GtkWindowImpl::hold(WebKitPolicyDecision* decision, const std::string& uri, url::Url target,
                         bool refuse_frame) {
    try {
        hold_unguarded(decision, uri, std::move(target), refuse_frame);
    } catch (...) {
        webkit_policy_decision_ignore(decision);  // refused, as without the module
    }
}

void GtkWindowImpl::hold_unguarded(WebKitPolicyDecision* decision, const std::string& uri,
                                   url::Url target, bool refuse_frame) {
    std::string held = std::string(fg::HeldScheme) + "://" + std::to_string(++held_count_) + "/";
    const std::string name(fg::HoldMessage);
    webkit_web_view_send_message_to_page(
        view_,
        webkit_user_message_new(name.c_str(),
                                g_variant_new("(ssb)", uri.c_str(), held.c_str(), refuse_frame)),
        nullptr, nullptr, nullptr);
    held_.push_back({std::move(held), uri, std::move(target)});
    if (held_.size() > MaxHeld) held_.pop_front();
    // The message reaches the page before this answer does.
    webkit_policy_decision_use(decision);
}

gboolean GtkWindowImpl::decide_response(WebKitResponsePolicyDecision* decision) {
    try {
        return decide_response_unguarded(decision);
    } catch (...) {
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));  // shown nothing
        return TRUE;
    }
}

// Whether `uri` is an address of the local-content scheme `scheme`.
static bool has_scheme(const char* uri, const std::string& scheme) {
    return uri && !scheme.empty() && g_ascii_strncasecmp(uri, scheme.c_str(), scheme.size()) == 0 &&
           uri[scheme.size()] == ':';
}

bool GtkWindowImpl::refuses_framed_local_content(WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    const auto& bridge = shell_.bridge();
    if (!bridge) return false;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (!has_scheme(uri, bridge->local_scheme)) return false;
    if (has_scheme(webkit_web_view_get_uri(view()), bridge->local_scheme)) return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

gboolean GtkWindowImpl::decide_response_unguarded(WebKitResponsePolicyDecision* decision) {
    // Local content is never shown inside a remote document: a frame's
    // response from the local scheme goes only into local content.
    if (refuses_framed_local_content(decision)) return TRUE;
    if (held_.empty()) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (!uri) return FALSE;
    const bool held_address = is_held_address(uri);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldNavigation& h) {
        return held_address ? h.held == uri : h.uri == uri;
    });
    if (it == held_.end()) {
        if (!held_address) return FALSE;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    HeldNavigation navigation = std::move(*it);
    held_.erase(it);
    const bool top = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    // A frame's own address loads as the engine decides.
    if (!top && !held_address) return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    // The top document's: refused, with what the window's policy does then
    // (open it elsewhere, close the window). A response for the address itself
    // means the request went out unchanged; it is still not shown.
    if (top) (void)settings_.on_navigation(navigation.target);
    return TRUE;
}

gboolean GtkWindowImpl::on_held_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                            GError*, gpointer data) {
    // The engine does not follow a redirect to a held address: it fails the top
    // document's load (the signal is the top document's) before anything is sent.
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!is_held_address(failing_uri)) return FALSE;
    try {
        auto it = std::find_if(self->held_.begin(), self->held_.end(),
                               [&](const HeldNavigation& h) { return h.held == failing_uri; });
        if (it != self->held_.end()) {
            HeldNavigation navigation = std::move(*it);
            self->held_.erase(it);
            (void)self->settings_.on_navigation(navigation.target);
        }
    } catch (...) {
        // Refused without the policy's effects: the window keeps its page.
    }
    return TRUE;  // the window keeps its page
}

bool GtkWindowImpl::refuses_held_scheme(WebKitPolicyDecision* decision, const char* uri) {
    if (!is_held_address(uri)) return false;
    webkit_policy_decision_ignore(decision);  // a page never goes there itself
    return true;
}

}  // namespace zv::platform::gtk
