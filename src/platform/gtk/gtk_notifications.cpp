// Page notifications: the engine shows them through the desktop's notification
// server; the shell tells the engine which origins the user allowed or refused
// before, and brings the sending window to the front when one is clicked.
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

// A click waits until its window is in front and has the focus (or for a
// moment at most, should the window manager refuse), so that the page's own
// handler finds its window focused, as it would after a click in a browser.
constexpr guint kFocusPatienceMs = 1500;

// Which window a notification came from: by label, since the window may be
// gone by the time the user clicks.
struct Sender {
    GtkShell* shell;
    std::string label;
    gulong handler = 0;  // ours; every other click handler is the engine's
    bool delivering = false;
};

guint clicked_signal() { return g_signal_lookup("clicked", WEBKIT_TYPE_NOTIFICATION); }

// Holds back the engine's click handlers (they hand the click to the page at
// once), or lets them run; ours always runs.
void hold_engine_handlers(WebKitNotification* notification, const Sender& sender, bool hold) {
    if (hold) {
        g_signal_handlers_block_matched(notification, G_SIGNAL_MATCH_ID, clicked_signal(), 0,
                                        nullptr, nullptr, nullptr);
        if (sender.handler) g_signal_handler_unblock(notification, sender.handler);
    } else {
        if (sender.handler) g_signal_handler_block(notification, sender.handler);
        g_signal_handlers_unblock_matched(notification, G_SIGNAL_MATCH_ID, clicked_signal(), 0,
                                          nullptr, nullptr, nullptr);
    }
}

struct Delivery {
    WebKitNotification* notification;  // one reference
    Sender* sender;                    // lives as long as the notification's handler
    GtkWidget* window;                 // weak
    gulong focus_handler = 0;
    guint timer = 0;
};

void deliver(Delivery* d) {
    if (d->timer) g_source_remove(d->timer);
    if (d->window) {
        if (d->focus_handler) g_signal_handler_disconnect(d->window, d->focus_handler);
        g_object_remove_weak_pointer(G_OBJECT(d->window), reinterpret_cast<gpointer*>(&d->window));
    }
    // Now the engine's own handlers hand the click to the page.
    hold_engine_handlers(d->notification, *d->sender, false);
    d->sender->delivering = true;
    webkit_notification_clicked(d->notification);
    d->sender->delivering = false;
    hold_engine_handlers(d->notification, *d->sender, true);
    g_object_unref(d->notification);
    delete d;
}

void on_active(GObject* window, GParamSpec*, gpointer data) {
    if (gtk_window_is_active(GTK_WINDOW(window))) deliver(static_cast<Delivery*>(data));
}

gboolean on_focus_patience(gpointer data) {
    auto* d = static_cast<Delivery*>(data);
    d->timer = 0;
    deliver(d);
    return G_SOURCE_REMOVE;
}

void on_clicked(WebKitNotification* notification, gpointer data) {
    auto* sender = static_cast<Sender*>(data);
    if (sender->delivering) return;
    auto* w = dynamic_cast<GtkWindowImpl*>(sender->shell->find_window(sender->label));
    if (!w || !w->widget()) {  // the window is gone: the page hears of the click at once
        hold_engine_handlers(notification, *sender, false);
        sender->delivering = true;
        webkit_notification_clicked(notification);
        sender->delivering = false;
        return;
    }
    auto* d = new Delivery{WEBKIT_NOTIFICATION(g_object_ref(notification)), sender, w->widget()};
    g_object_add_weak_pointer(G_OBJECT(d->window), reinterpret_cast<gpointer*>(&d->window));
    raise_window(*w);
    if (gtk_window_is_active(GTK_WINDOW(d->window))) {
        deliver(d);
        return;
    }
    d->focus_handler = g_signal_connect(d->window, "notify::is-active", G_CALLBACK(on_active), d);
    d->timer = g_timeout_add(kFocusPatienceMs, on_focus_patience, d);
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                              gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (GtkWindowImpl* w = shell->window_for_view(view)) {
        // The engine connected its own click handler before asking to show:
        // it is held back, and ours decides when it runs.
        auto* sender = new Sender{shell, w->label()};
        hold_engine_handlers(notification, *sender, true);
        sender->handler = g_signal_connect_data(
            notification, "clicked", G_CALLBACK(on_clicked), sender,
            +[](gpointer d, GClosure*) { delete static_cast<Sender*>(d); }, G_CONNECT_DEFAULT);
    }
    return FALSE;  // the engine shows it as always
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
