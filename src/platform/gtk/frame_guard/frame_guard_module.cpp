// Runs in every web process of the shell: turns the top document's request for
// an address the shell holds into a request for the held address, so that the
// shell can refuse it before anything is sent. Frames' requests go out as the
// page made them, unless the shell refuses them too.
#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "platform/gtk/frame_guard/frame_guard.hpp"
#include "platform/gtk/web_process_page.hpp"

namespace {

namespace fg = zv::platform::gtk::frame_guard;

// A page holds only what the shell asked for since its last few navigations;
// an entry a frame used up or nobody asked for again falls out.
constexpr std::size_t MaxHeld = 64;

struct Held {
    std::string address;
    std::string held;
    bool refuse_frame = false;
};

struct PageState {
    std::deque<Held> held;
    // The page's request hook, connected only while something is held: the
    // engine's emission costs every load of the page (each bridge call one).
    gulong send_request = 0;
};

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirect, gpointer data);

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    try {
        if (fg::HoldMessage != webkit_user_message_get_name(message)) return FALSE;
        GVariant* params = webkit_user_message_get_parameters(message);
        if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssb)"))) return TRUE;
        const char* address = nullptr;
        const char* held = nullptr;
        gboolean refuse_frame = FALSE;
        g_variant_get(params, "(&s&sb)", &address, &held, &refuse_frame);
        auto* state = static_cast<PageState*>(data);
        state->held.push_back({address, held, refuse_frame != FALSE});
        if (state->held.size() > MaxHeld) state->held.pop_front();
        if (!state->send_request)
            state->send_request =
                g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), state);
    } catch (...) {
        // Nothing held: the shell still refuses the top document's response.
    }
    return TRUE;
}

// Whether `request` loads the top document: the engine sets the page's address
// to the top document's provisional address just before its request is sent,
// and a redirect answers the request made for that address.
bool loads_top_document(WebKitWebPage* page, const char* uri, WebKitURIResponse* redirect) {
    const char* top = webkit_web_page_get_uri(page);
    if (!top || !uri) return false;
    if (redirect) {
        const char* from = webkit_uri_response_get_uri(redirect);
        return from && std::string_view(from) == top;
    }
    return std::string_view(uri) == top;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirect, gpointer data) {
    try {
        auto* state = static_cast<PageState*>(data);
        const char* uri = webkit_uri_request_get_uri(request);
        gboolean cancel = FALSE;
        for (auto it = state->held.begin(); uri && it != state->held.end(); ++it) {
            if (it->address != uri) continue;
            // A frame's load of the address uses the entry up as well: the shell
            // held it for one navigation.
            const Held entry = std::move(*it);
            state->held.erase(it);
            if (loads_top_document(page, uri, redirect))
                webkit_uri_request_set_uri(request, entry.held.c_str());
            else
                cancel = entry.refuse_frame;  // the frame's load ends before it starts
            break;
        }
        if (state->held.empty() && state->send_request) {
            g_signal_handler_disconnect(page, state->send_request);
            state->send_request = 0;
        }
        return cancel;
    } catch (...) {
        // The request goes out; the shell still refuses the top document's response.
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    zv::platform::gtk::attach_page_state<PageState>(page, "zorvane-frame-guard",
                                                    G_CALLBACK(on_message), fg::ReadyMessage);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
