// Runs in every web process of the shell: reads the byte answers the shell
// hands a page into ArrayBuffers and gives them to the top document's page
// scripts (window.__ZORVANE_INTERNALS__.bulk), under the token the call named.
// The page scripts complete only calls of their own document; a token from
// elsewhere finds nothing waiting and the buffer is garbage.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/bulk_token.hpp"
#include "platform/gtk/page_bytes/page_bytes.hpp"
#include "platform/gtk/web_process_page.hpp"

namespace {

namespace pb = zv::platform::gtk::page_bytes;

constexpr char StateKey[] = "zorvane-page-bytes";

// The top document's script context in the page's own world, replaced with
// each new document.
struct PageState {
    JSCContext* top = nullptr;
    ~PageState() {
        if (top) g_object_unref(top);
    }
};

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), StateKey));
    if (!state) return;
    if (state->top) g_object_unref(state->top);
    state->top = webkit_frame_get_js_context_for_script_world(frame, world);
}

bool read_all(int fd, void* into, std::size_t size) {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the page scripts { token, data } with data an ArrayBuffer, or null
// when the bytes could not be read (the call then fails).
void hand(JSCContext* context, const char* token, int fd, std::size_t size) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    void* data = jsc_value_typed_array_get_data(array, &length);
    JSCValue* bytes = (data || size == 0) && length == size && read_all(fd, data, size)
                          ? jsc_value_typed_array_get_buffer(array)
                          : jsc_value_new_null(context);
    // Defined, not assigned: nothing a page put on Object.prototype sees them.
    JSCValue* message = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* token_value = jsc_value_new_string(context, token);
    jsc_value_object_define_property_data(message, "token", JSC_VALUE_PROPERTY_ENUMERABLE,
                                          token_value);
    jsc_value_object_define_property_data(message, "data", JSC_VALUE_PROPERTY_ENUMERABLE, bytes);
    JSCValue* internals = jsc_context_get_value(context, "__ZORVANE_INTERNALS__");
    if (jsc_value_is_object(internals)) {
        JSCValue* result =
            jsc_value_object_invoke_method(internals, "bulk", JSC_TYPE_VALUE, message, G_TYPE_NONE);
        if (result) g_object_unref(result);
        jsc_context_clear_exception(context);
    }
    g_object_unref(internals);
    g_object_unref(token_value);
    g_object_unref(message);
    g_object_unref(bytes);
    g_object_unref(array);
}

gboolean on_message(WebKitWebPage*, WebKitUserMessage* message, gpointer data) {
    if (pb::HandMessage != webkit_user_message_get_name(message)) return FALSE;
    try {
        auto* state = static_cast<PageState*>(data);
        GVariant* params = webkit_user_message_get_parameters(message);
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(st)")) || !fds ||
            g_unix_fd_list_get_length(fds) != 1)
            return TRUE;
        const char* token = nullptr;
        guint64 size = 0;
        g_variant_get(params, "(&st)", &token, &size);
        if (!state->top || !zv::platform::is_bulk_token(token) ||
            size > zv::platform::kMaxHandedBytes)
            return TRUE;
        const int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd < 0) return TRUE;
        hand(state->top, token, fd, static_cast<std::size_t>(size));
        close(fd);
    } catch (...) {
        // The call waits on; its document's end lets it go.
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    zv::platform::gtk::attach_page_state<PageState>(page, StateKey, G_CALLBACK(on_message),
                                                    pb::ReadyMessage);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
