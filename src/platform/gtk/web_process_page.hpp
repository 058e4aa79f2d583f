#pragma once
// For the shell's web-process modules (they include the engine's web-process
// API, never the shell's): what each keeps for a page, and how it tells the
// shell that it runs for the page.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace zv::platform::gtk {

// Makes a `State` for `page` under `key`, freed with the page, passes it to
// `on_message` for the page's messages from the shell, and sends the shell
// `ready`.
template <class State>
State* attach_page_state(WebKitWebPage* page, const char* key, GCallback on_message,
                         std::string_view ready) {
    auto* state = new State;
    g_object_set_data_full(G_OBJECT(page), key, state,
                           [](gpointer p) { delete static_cast<State*>(p); });
    g_signal_connect(page, "user-message-received", on_message, state);
    const std::string name(ready);
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), nullptr),
                                         nullptr, nullptr, nullptr);
    return state;
}

}  // namespace zv::platform::gtk
