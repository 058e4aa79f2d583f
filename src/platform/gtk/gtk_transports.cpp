// The page bridge's transports on WebKitGTK: custom URI schemes, the script message channel and the
// shell-wide user scripts.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <set>

#include "platform/gtk/gtk_internal.hpp"
#include "support/spare_blocks.hpp"

namespace zv::platform::gtk {

namespace {
// The scripts already added to a user content manager (shared by related views).
constexpr const char* kUcmScriptsKey = "zv-installed-scripts";

// One custom-scheme request from its arrival to its answer. Answering and
// releasing happen on the main thread; whichever copy of the responder goes
// last without answering fails the load instead, so no request outlives the
// bridge's interest in it.
class PendingRequest {
  public:
    PendingRequest(GtkShell& shell, WebKitURISchemeRequest* request)
        : shell_(shell), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    ~PendingRequest() {
        WebKitURISchemeRequest* request = request_.exchange(nullptr);
        if (!request) return;
        shell_.post([request] {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "request dropped");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            g_object_unref(request);
        });
    }

    void answer(PageResponse response) {
        WebKitURISchemeRequest* request = request_.exchange(nullptr);
        if (!request) return;
        if (g_main_context_is_owner(g_main_context_default())) {
            // Already on the loop's thread: answer now rather than a turn later.
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
            return;
        }
        shell_.post([request, response = std::move(response)]() mutable {
            finish_scheme_request(request, std::move(response));
            g_object_unref(request);
        });
    }

  private:
    GtkShell& shell_;
    std::atomic<WebKitURISchemeRequest*> request_;
};

// A request body read in chunks off the main loop's back, up to a limit.
struct BodyRead {
    GInputStream* stream = nullptr;  // ours: the request hands over a reference
    std::shared_ptr<PendingRequest> pending;
    PageRequest request;
    std::size_t limit = 0;
    std::function<void(PageRequest, PageResponder)> deliver;

    ~BodyRead() {
        if (stream) g_object_unref(stream);
    }
};

constexpr gsize kBodyChunk = 64 * 1024;

void read_next_chunk(std::unique_ptr<BodyRead> read);

// Hands a fully read request to the bridge; the read's resources go first.
void deliver_request(std::unique_ptr<BodyRead> read) {
    auto pending = read->pending;
    auto deliver = std::move(read->deliver);
    PageRequest request = std::move(read->request);
    read.reset();
    try {
        deliver(std::move(request),
                [pending](PageResponse response) { pending->answer(std::move(response)); });
    } catch (const std::exception& e) {
        g_warning("page bridge: %s", e.what());
    }
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!bytes) {
        // The page went away or the engine gave up on the body; nobody waits
        // for an answer, and dropping `read` releases the request.
        if (error) g_error_free(error);
        return;
    }
    gsize size = 0;
    const auto* chunk = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
    const bool done = size == 0;
    if (!done) {
        if (read->request.body.size() + size > read->limit) {
            read->request.body_over_limit = true;
            read->request.body.clear();
            read->request.body.shrink_to_fit();
        } else {
            read->request.body.insert(read->request.body.end(), chunk, chunk + size);
        }
    }
    g_bytes_unref(bytes);
    if (done || read->request.body_over_limit) {
        // Stop at the first chunk past the limit: what follows is not read at all.
        deliver_request(std::move(read));
        return;
    }
    read_next_chunk(std::move(read));
}

// Takes what a pollable stream holds without waiting: the engine hands most
// bodies over already in memory, and each asynchronous read would cost the
// page a turn of the main loop. WouldBlock: the rest comes asynchronously.
enum class Drained { Done, Failed, WouldBlock };
Drained drain_ready(BodyRead& read) {
    auto* pollable = G_POLLABLE_INPUT_STREAM(read.stream);
    std::vector<std::uint8_t>& body = read.request.body;
    std::array<std::uint8_t, 16 * 1024> buffer;
    while (true) {
        GError* error = nullptr;
        const gssize n = g_pollable_input_stream_read_nonblocking(pollable, buffer.data(),
                                                                  buffer.size(), nullptr, &error);
        if (n == 0) return Drained::Done;
        if (n < 0) {
            const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            return would_block ? Drained::WouldBlock : Drained::Failed;
        }
        const auto size = static_cast<std::size_t>(n);
        if (body.size() + size > read.limit) {
            // Stop at the first block past the limit: what follows is not read at all.
            read.request.body_over_limit = true;
            body.clear();
            body.shrink_to_fit();
            return Drained::Done;
        }
        body.insert(body.end(), buffer.data(), buffer.data() + size);
    }
}

void read_next_chunk(std::unique_ptr<BodyRead> read) {
    GInputStream* stream = read->stream;
    if (G_IS_POLLABLE_INPUT_STREAM(stream) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
        switch (drain_ready(*read)) {
            case Drained::Done:
                return deliver_request(std::move(read));
            case Drained::Failed:
                return;  // as a failed asynchronous read: nobody waits for an answer
            case Drained::WouldBlock:
                break;
        }
    }
    g_input_stream_read_bytes_async(stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                    read.release());
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, PageResponse response) {
    // The engine reads the body where it lies (an HTTP fetch body chunk is
    // megabytes): the bytes are handed over, not copied, and their block is
    // kept for the next chunk once the engine is done with it.
    const auto size = response.body.size();
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size,
        [](gpointer data) {
            auto* block = static_cast<std::vector<std::uint8_t>*>(data);
            support::SpareBlocks::shared().give_back(std::move(*block));
            delete block;
        },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(r, value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShell::register_schemes(WebKitWebContext* ctx) {
    if (!bridge_) return;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    if (!bridge_->request_scheme.empty()) {
        webkit_web_context_register_uri_scheme(ctx, bridge_->request_scheme.c_str(),
                                               on_request_scheme, this, nullptr);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(
            security, bridge_->request_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              bridge_->request_scheme.c_str());
    }
    if (!bridge_->local_scheme.empty()) {
        webkit_web_context_register_uri_scheme(ctx, bridge_->local_scheme.c_str(), on_local_scheme,
                                               this, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security,
                                                              bridge_->local_scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                    bridge_->local_scheme.c_str());
    }
}

void GtkShell::on_request_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto pending = std::make_shared<PendingRequest>(*self, request);
    auto read = std::make_unique<BodyRead>();
    read->pending = pending;
    PageRequest& req = read->request;
    if (auto* w = self->window_for_view(webkit_uri_scheme_request_get_web_view(request)))
        req.window_label = w->label();
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        req.headers.reserve(16);  // a page's call carries about ten
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value))
            req.headers.emplace_back(name, value);
    }
    read->stream = webkit_uri_scheme_request_get_http_body(request);
    if (req.window_label.empty() || !self->bridge_ || !self->bridge_->on_request) {
        pending->answer(PageResponse{403, {{"Content-Type", "text/plain"}}, {}});
        return;
    }
    read->deliver = self->bridge_->on_request;
    const std::size_t limit = self->bridge_->max_request_body;
    read->limit = limit ? limit : std::numeric_limits<std::size_t>::max();
    if (!read->stream) {
        deliver_request(std::move(read));
        return;
    }
    read_next_chunk(std::move(read));
}

void GtkShell::on_local_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (auto* w = self->window_for_view(webkit_uri_scheme_request_get_web_view(request))) {
        if (auto page = w->shell_page_for(webkit_uri_scheme_request_get_uri(request))) {
            finish_scheme_request(request,
                                  PageResponse{200,
                                               {{"Content-Type", "text/html; charset=utf-8"}},
                                               {page->begin(), page->end()}});
            return;
        }
    }
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::optional<LocalFile> file;
    if (self->bridge_ && self->bridge_->local_files) file = self->bridge_->local_files(path);
    if (!file) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish_scheme_request(request,
                          PageResponse{200, {{"Content-Type", file->mime_type}}, file->bytes});
}

void GtkShell::on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->bridge_ || !self->bridge_->on_message) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // Related views (a sign-in popup and its opener) share one content manager,
    // and the message does not say which of them sent it. Attribute it to the
    // window that owns the manager; the page's own claims are never used.
    for (auto& [label, w] : self->windows_) {
        if (webkit_web_view_get_user_content_manager(w->view()) == ucm && !w->settings().opener) {
            const char* uri = webkit_web_view_get_uri(w->view());
            try {
                self->bridge_->on_message(label, uri ? uri : "", text);
            } catch (const std::exception& e) {
                g_warning("page bridge: %s", e.what());
            }
            break;
        }
    }
    g_free(text);
}

WebKitUserContentManager* GtkShell::new_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (bridge_) {
        add_scripts(ucm, bridge_->page_scripts);
        add_scripts(ucm, bridge_->carrier_scripts, bridge_->carrier_world);
        if (!bridge_->message_handler.empty()) {
            const std::string signal = "script-message-received::" + bridge_->message_handler;
            g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), this);
            // Only the carrier's world sees the channel: page script and
            // frames of other origins have no handler to post to.
            webkit_user_content_manager_register_script_message_handler_in_world(
                ucm, bridge_->message_handler.c_str(), bridge_->carrier_world.c_str());
        }
    }
    return ucm;
}

void GtkShell::add_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts,
                           const std::string& world) {
    auto* installed =
        static_cast<std::set<std::string>*>(g_object_get_data(G_OBJECT(ucm), kUcmScriptsKey));
    if (!installed) {
        installed = new std::set<std::string>();
        g_object_set_data_full(G_OBJECT(ucm), kUcmScriptsKey, installed,
                               [](gpointer p) { delete static_cast<std::set<std::string>*>(p); });
    }
    for (const auto& source : scripts) {
        if (!installed->insert(source).second) continue;
        WebKitUserScript* script =
            world.empty()
                ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr)
                : webkit_user_script_new_for_world(
                      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    }
}

}  // namespace zv::platform::gtk
