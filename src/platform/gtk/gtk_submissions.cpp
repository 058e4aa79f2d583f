// Form submissions whose method and body matter (a POST): the window's policy
// may let one go ahead as the page made it, and take the top document's answer
// to it instead of showing it.
#include <algorithm>
#include <string_view>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

// The answers looked for are those of the last few submissions let through.
constexpr std::size_t MaxCarried = 8;

bool has_body_method(WebKitURIRequest* request) {
    const char* method = webkit_uri_request_get_http_method(request);
    if (!method) return false;
    const std::string_view m(method);
    return m != "GET" && m != "HEAD";
}

}  // namespace

bool GtkWindowImpl::lets_submission_through(WebKitNavigationAction* action,
                                            const url::Url& target) {
    if (!settings_.on_submission) return false;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!request || !has_body_method(request)) return false;
    if (!settings_.on_submission(target)) return false;
    const char* uri = webkit_uri_request_get_uri(request);
    carried_.emplace_back(uri ? uri : "");
    if (carried_.size() > MaxCarried) carried_.pop_front();
    return true;
}

bool GtkWindowImpl::takes_submission_answer(WebKitResponsePolicyDecision* decision) {
    if (!settings_.on_submission_answer || carried_.empty()) return false;
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !has_body_method(request)) return false;
    auto it = std::find(carried_.begin(), carried_.end(), uri);
    if (it == carried_.end()) return false;
    carried_.erase(it);
    auto answered = url::Url::parse(uri);
    if (!answered || !settings_.on_submission_answer(*answered)) return false;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

}  // namespace zv::platform::gtk
