// Page notifications, shown by the shell on the desktop's notification server
// (org.freedesktop.Notifications on the session bus) rather than by the
// engine: a click brings the sending window to the front, un-minimized and
// focused, and only then does the page hear of it (the engine's own client
// tells the page at once). The shell also tells the engine which origins the
// user allowed or refused before.
#include <cstdio>
#include <map>
#include <string>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

GList* security_origins(const std::vector<std::string>& origins) {
    GList* list = nullptr;
    for (const auto& origin : origins)
        if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str()))
            list = g_list_prepend(list, o);
    return g_list_reverse(list);
}

void tell_engine(GtkShell& shell, WebKitWebContext* context) {
    GList* allowed = security_origins(shell.allowed_notification_origins());
    GList* denied = security_origins(shell.denied_notification_origins());
    webkit_web_context_initialize_notification_permissions(context, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
    tell_engine(*static_cast<GtkShell*>(data), context);
}

// A click waits until its window is in front and its page knows it has the
// focus (or for a few seconds at most, should the window manager refuse), so
// that the page's own handler finds its window focused, as after a click in a
// browser. The engine tells the page of the focus on its own schedule, so the
// page itself is asked, in a script world of the shell's own.
constexpr gint64 kFocusPatienceUs = 3 * G_USEC_PER_SEC;
constexpr guint kFocusPollMs = 50;
constexpr const char* kFocusWorld = "zv-notification-focus";
constexpr const char* kPageInFront =
    "document.visibilityState === 'visible' && document.hasFocus()";

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// The action a server runs when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

struct Shown {
    WebKitNotification* notification;  // one reference
    std::string label;                 // the sending window's; it may be gone by the click
    gulong closed_handler = 0;
    bool clicking = false;       // a click waits for its window
    bool server_closed = false;  // ... and the server closed it meanwhile
};

// The notifications on screen, by the server's id, and the bus.
struct Client {
    GtkShell* shell = nullptr;
    GDBusConnection* bus = nullptr;
    bool bus_asked = false;  // asked once: without a session bus, none for the process's life
    std::map<guint32, Shown> shown;
};

Client& client() {
    static Client c;
    return c;
}

void forget(guint32 id, bool tell_page) {
    auto it = client().shown.find(id);
    if (it == client().shown.end()) return;
    Shown s = it->second;
    client().shown.erase(it);
    g_signal_handler_disconnect(s.notification, s.closed_handler);
    if (tell_page) webkit_notification_close(s.notification);
    g_object_unref(s.notification);
}

struct Click {
    guint32 id;
    gint64 deadline;
};

void deliver(guint32 id) {
    auto it = client().shown.find(id);
    if (it == client().shown.end()) return;
    it->second.clicking = false;
    WebKitNotification* n = WEBKIT_NOTIFICATION(g_object_ref(it->second.notification));
    webkit_notification_clicked(n);  // the engine hands the click to the page
    g_object_unref(n);
    it = client().shown.find(id);
    if (it != client().shown.end() && it->second.server_closed) forget(id, true);
}

void on_page_in_front(GObject* view, GAsyncResult* result, gpointer data) {
    auto* click = static_cast<Click*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool in_front = value && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto it = client().shown.find(click->id);
    if (it != client().shown.end() && it->second.clicking &&
        (in_front || g_get_monotonic_time() > click->deadline)) {
        deliver(click->id);
        delete click;
        return;
    }
    if (it == client().shown.end() || !it->second.clicking) {
        delete click;
        return;
    }
    g_timeout_add(
        kFocusPollMs,
        +[](gpointer d) -> gboolean {
            auto* c = static_cast<Click*>(d);
            auto found = client().shown.find(c->id);
            auto* w = found == client().shown.end()
                          ? nullptr
                          : dynamic_cast<GtkWindowImpl*>(
                                client().shell->find_window(found->second.label));
            if (!w || !w->view()) {
                deliver(c->id);
                delete c;
            } else {
                webkit_web_view_evaluate_javascript(w->view(), kPageInFront, -1, kFocusWorld,
                                                    nullptr, nullptr, on_page_in_front, c);
            }
            return G_SOURCE_REMOVE;
        },
        click);
}

void clicked(guint32 id) {
    auto it = client().shown.find(id);
    if (it == client().shown.end() || it->second.clicking) return;
    auto* w = dynamic_cast<GtkWindowImpl*>(client().shell->find_window(it->second.label));
    if (!w || !w->widget() || !w->view()) {  // the window is gone: the page hears at once
        deliver(id);
        return;
    }
    it->second.clicking = true;
    raise_window(*w);
    auto* click = new Click{id, g_get_monotonic_time() + kFocusPatienceUs};
    webkit_web_view_evaluate_javascript(w->view(), kPageInFront, -1, kFocusWorld, nullptr, nullptr,
                                        on_page_in_front, click);
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal, GVariant* params, gpointer) {
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &id, &action);
        if (g_strcmp0(action, kDefaultAction) == 0) clicked(id);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        auto it = client().shown.find(id);
        if (it == client().shown.end()) return;
        // Servers close a notification as they report its click: the click goes first.
        if (it->second.clicking)
            it->second.server_closed = true;
        else
            forget(id, true);
    }
}

GDBusConnection* bus() {
    Client& c = client();
    if (c.bus || c.bus_asked) return c.bus;
    c.bus_asked = true;
    GError* error = nullptr;
    c.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!c.bus) {
        std::fprintf(stderr, "notification: no session bus: %s\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return nullptr;
    }
    g_dbus_connection_signal_subscribe(c.bus, kServer, kServer, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, nullptr,
                                       nullptr);
    return c.bus;
}

void close_on_server(guint32 id) {
    if (GDBusConnection* b = bus())
        g_dbus_connection_call(b, kServer, kPath, kServer, "CloseNotification",
                               g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
}

// The page (or the engine) closed it.
void on_closed(WebKitNotification*, gpointer data) {
    const auto id = static_cast<guint32>(GPOINTER_TO_UINT(data));
    forget(id, false);
    close_on_server(id);
}

struct Asked {
    WebKitNotification* notification;  // one reference
    std::string label;
    bool closed = false;  // the page closed it before the server answered
    gulong closed_handler = 0;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    g_signal_handler_disconnect(asked->notification, asked->closed_handler);
    if (!reply) {
        std::fprintf(stderr, "notification: the desktop did not show it: %s\n",
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        if (!asked->closed) webkit_notification_close(asked->notification);
    } else {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (asked->closed) {
            close_on_server(id);
        } else {
            forget(id, false);  // a server that gave the id out again
            Shown s{WEBKIT_NOTIFICATION(g_object_ref(asked->notification)), asked->label};
            s.closed_handler = g_signal_connect(s.notification, "closed", G_CALLBACK(on_closed),
                                                GUINT_TO_POINTER(id));
            client().shown.emplace(id, std::move(s));
        }
    }
    g_object_unref(asked->notification);
    delete asked;
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                              gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    GtkWindowImpl* w = shell->window_for_view(view);
    GDBusConnection* b = bus();
    if (!w || !b) return FALSE;  // the engine's own handling
    client().shell = shell;
    // Servers may read the body as markup; the page's text is only text.
    const char* body = webkit_notification_get_body(notification);
    gchar* escaped = g_markup_escape_text(body ? body : "", -1);
    const char* title = webkit_notification_get_title(notification);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (const char* id = g_get_prgname())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(id));
    const char* app = g_get_application_name();
    auto* asked = new Asked{WEBKIT_NOTIFICATION(g_object_ref(notification)), w->label()};
    asked->closed_handler = g_signal_connect(
        notification, "closed",
        G_CALLBACK(+[](WebKitNotification*, gpointer d) { static_cast<Asked*>(d)->closed = true; }),
        asked);
    g_dbus_connection_call(b, kServer, kPath, kServer, "Notify",
                           g_variant_new("(susssasa{sv}i)", app ? app : "", 0u, "",
                                         title ? title : "", escaped, &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                           asked);
    g_free(escaped);
    return TRUE;
}

}  // namespace

void attach_notifications(GtkShell& shell, WebKitWebContext* context) {
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_permissions), &shell);
}

void watch_notifications_of(GtkShell& shell, WebKitWebView* view) {
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), &shell);
}

void GtkShell::set_notification_origins(std::vector<std::string> allowed,
                                        std::vector<std::string> denied) {
    allowed_notification_origins_ = std::move(allowed);
    denied_notification_origins_ = std::move(denied);
    if (context_) tell_engine(*this, context_);
}

}  // namespace zv::platform::gtk
