// The floor of the long-session memory benchmark: a bare WebKitGTK program
// that does what a scripted session asks of the shell with the least of its
// own. One window titled "Zorvane" on URL; Ctrl+R reloads, Ctrl+Shift+H loads
// URL again; window.open gets a related web view in a window of its own, which
// goes when the page closes it; calls posted to the message handler "floor"
// are answered by evaluating one fixed call. No key checks, no permission
// table, no policies, no menus, no saved state.
//
//   session_floor URL
//
// The page sees `window.__FLOOR_INVOKE__(command, args)` returning a promise of
// the answer the shell gives for quz_update_status. bench/long_session_memory.py
// runs it beside the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kPageScript[] = R"JS((function () {
  const pending = new Map();
  let next = 1;
  const post = window.webkit.messageHandlers.floor;
  window.__FLOOR_ANSWER__ = function (id, value) {
    const p = pending.get(id);
    if (p) { pending.delete(id); p(value); }
  };
  window.__FLOOR_INVOKE__ = function (command, args) {
    const id = next++;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      post.postMessage(JSON.stringify({id: id, cmd: command, payload: args}));
    });
  };
})();)JS";

const char* home_url = nullptr;
std::string home_prefix;  // scheme and host of home_url, with the slash after them
GtkWidget* main_view = nullptr;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // The id is the first number of the text: {"id":N,...}
    long id = 0;
    if (text) {
        const char* digits = text;
        while (*digits && (*digits < '0' || *digits > '9')) {
            ++digits;
        }
        id = std::strtol(digits, nullptr, 10);
    }
    g_free(text);
    const std::string script =
        "window.__FLOOR_ANSWER__(" + std::to_string(id) + R"(, {"state":"none","version":null}))";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer view) {
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (mods == GDK_CONTROL_MASK && key == GDK_KEY_r) {
        webkit_web_view_reload(WEBKIT_WEB_VIEW(view));
        return TRUE;
    }
    if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_h) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), home_url);
        return TRUE;
    }
    return FALSE;
}

void on_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void on_ready_to_show(WebKitWebView* view, gpointer) {
    gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

gboolean destroy_later(gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

gboolean on_popup_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::string(uri).rfind(home_prefix, 0) != 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(main_view), uri);
    g_idle_add(destroy_later, gtk_widget_get_toplevel(GTK_WIDGET(view)));
    return TRUE;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction*, gpointer) {
    GtkWidget* view = webkit_web_view_new_with_related_view(opener);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 680);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_popup_policy), nullptr);
    return view;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: session_floor URL\n");
        return 2;
    }
    home_url = argv[1];
    home_prefix = home_url;
    if (const auto host = home_prefix.find("://"); host != std::string::npos)
        home_prefix = home_prefix.substr(0, home_prefix.find('/', host + 3)) + "/";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content,
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    main_view = view;
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), view);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zorvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), home_url);
    gtk_main();
    return 0;
}
