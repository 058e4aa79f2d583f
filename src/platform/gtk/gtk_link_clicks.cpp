// Link clicks that ask for a new window (Ctrl, Shift, the middle button) and
// the link's context menu: each goes through the window's new-window decision,
// as window.open for the same address does, and never loads an outside site
// in place.
#include "platform/gtk/gtk_internal.hpp"
#include "platform/page_input.hpp"

namespace zv::platform::gtk {

namespace {

// What a custom item of a link's menu acts on. The window is found again by
// its label when the item is picked: it may have closed in between.
struct LinkPick {
    GtkShell* shell;
    std::string window_label;
    std::string uri;
};

void on_open_link_picked(GSimpleAction*, GVariant*, gpointer data) {
    const auto* pick = static_cast<LinkPick*>(data);
    auto* window = static_cast<GtkWindowImpl*>(pick->shell->find_window(pick->window_label));
    auto target = url::Url::parse(pick->uri);
    if (window && target) window->open_as_new_window(*target);
}

void on_copy_link_picked(GSimpleAction*, GVariant*, gpointer data) {
    const auto* pick = static_cast<LinkPick*>(data);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pick->uri.c_str(), -1);
}

WebKitContextMenuItem* link_item(const char* name, const char* label, LinkPick pick,
                                 void (*on_pick)(GSimpleAction*, GVariant*, gpointer)) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(on_pick), new LinkPick(std::move(pick)),
        [](gpointer p, GClosure*) { delete static_cast<LinkPick*>(p); },
        static_cast<GConnectFlags>(0));
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
    g_object_unref(action);
    return item;
}

}  // namespace

bool GtkWindowImpl::asks_new_window(WebKitNavigationAction* action) const {
    if (!settings_.on_new_window) return false;
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    const guint state = webkit_navigation_action_get_modifiers(action);
    const Modifiers mods{.ctrl = (state & GDK_CONTROL_MASK) != 0,
                         .shift = (state & GDK_SHIFT_MASK) != 0,
                         .alt = (state & GDK_MOD1_MASK) != 0,
                         .super = (state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0};
    return click_asks_new_window(webkit_navigation_action_get_mouse_button(action), mods);
}

void GtkWindowImpl::open_as_new_window(const url::Url& target) {
    if (!settings_.on_new_window) return;
    // The clicked page is not the new window's opener (as with a browser's
    // new tab); a window made for the request loads the address itself.
    auto answer = settings_.on_new_window(target, WindowRequestFeatures{});
    if (answer.kind == NewWindowAnswer::Kind::Create && answer.window)
        (void)answer.window->navigate(target.href());
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->settings_.on_new_window || !webkit_hit_test_result_context_is_link(hit))
        return FALSE;
    const char* uri = webkit_hit_test_result_get_link_uri(hit);
    auto target = url::Url::parse(uri ? uri : "");
    if (!target) return FALSE;
    const bool outside =
        self->settings_.opens_on_desktop && self->settings_.opens_on_desktop(*target);
    const LinkPick pick{&self->shell_, self->label(), target->href()};

    // The engine's own "new window" item loads the link in place; outside
    // links get the browser and their address, nothing that loads them here.
    std::vector<WebKitContextMenuItem*> gone;
    int new_window_at = -1, position = 0;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
                if (new_window_at < 0) new_window_at = position - static_cast<int>(gone.size());
                gone.push_back(item);
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
                if (outside) {
                    if (new_window_at < 0) new_window_at = position - static_cast<int>(gone.size());
                    gone.push_back(item);
                }
                break;
            default:
                break;
        }
    }
    for (auto* item : gone) webkit_context_menu_remove(menu, item);
    if (new_window_at < 0) new_window_at = 0;
    if (outside) {
        webkit_context_menu_insert(
            menu, link_item("zv-copy-link", "Copy Link", pick, on_copy_link_picked), new_window_at);
        webkit_context_menu_insert(
            menu,
            link_item(
                "zv-open-link-in-browser",
                target->scheme() == "mailto" ? "Open Link in Mail Program" : "Open Link in Browser",
                pick, on_open_link_picked),
            new_window_at);
    } else {
        webkit_context_menu_insert(menu,
                                   link_item("zv-open-link-in-new-window",
                                             "Open Link in New Window", pick, on_open_link_picked),
                                   new_window_at);
    }
    return FALSE;  // the engine shows the menu
}

}  // namespace zv::platform::gtk
