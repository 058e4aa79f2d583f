// The keys and mouse buttons a browser keeps for itself (history, reload,
// stop, full screen), and the page alone on screen in full screen.
#include "platform/gtk/gtk_internal.hpp"
#include "platform/page_input.hpp"

namespace zv::platform::gtk {

namespace {

BrowserKey browser_key_of(guint keyval) {
    switch (keyval) {
        case GDK_KEY_F5:
            return BrowserKey::F5;
        case GDK_KEY_F11:
            return BrowserKey::F11;
        case GDK_KEY_Escape:
            return BrowserKey::Escape;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return BrowserKey::Left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return BrowserKey::Right;
        case GDK_KEY_r:
        case GDK_KEY_R:
            return BrowserKey::R;
        default:
            return BrowserKey::Other;
    }
}

Modifiers modifiers_of(guint state) {
    const guint mask = state & gtk_accelerator_get_default_mod_mask();
    return {.ctrl = (mask & GDK_CONTROL_MASK) != 0,
            .shift = (mask & GDK_SHIFT_MASK) != 0,
            .alt = (mask & GDK_MOD1_MASK) != 0,
            .super = (mask & (GDK_SUPER_MASK | GDK_META_MASK)) != 0};
}

// The mark on a bar that full screen hid, so that only those come back.
constexpr char kHiddenForFullscreen[] = "zv-hidden-for-fullscreen";

}  // namespace

bool GtkWindowImpl::take_browser_key(const GdkEventKey* event) {
    if (!view_ || !window_) return false;
    const auto action = action_for_key(browser_key_of(event->keyval), modifiers_of(event->state));
    if (!action) return false;
    switch (*action) {
        case PageAction::Back:
            if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
            return true;
        case PageAction::Forward:
            if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
            return true;
        case PageAction::Reload:
            // As the menu's Reload: with no live document (an error page, a
            // dead web process) the address it meant to show loads again.
            if (has_live_document())
                webkit_web_view_reload(view_);
            else
                (void)load_intended();
            return true;
        case PageAction::ReloadFromNetwork:
            if (has_live_document())
                webkit_web_view_reload_bypass_cache(view_);
            else
                (void)load_intended();
            return true;
        case PageAction::ToggleFullscreen:
            set_fullscreen(!fullscreen_);
            return true;
        case PageAction::Stop:
            // Escape leaves full screen first; it stops a load only from the
            // page (the search bar's Escape is the bar's) and only while one
            // runs (otherwise it is the page's key, as for its own dialogs).
            if (fullscreen_) {
                set_fullscreen(false);
                return true;
            }
            if (gtk_window_get_focus(GTK_WINDOW(window_)) != GTK_WIDGET(view_)) return false;
            if (!webkit_web_view_is_loading(view_)) return false;
            webkit_web_view_stop_loading(view_);
            return true;
    }
    return false;
}

gboolean GtkWindowImpl::on_history_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (event->type != GDK_BUTTON_PRESS || !self->view_) return FALSE;
    const auto action = action_for_button(event->button);
    if (!action) return FALSE;
    if (*action == PageAction::Back && webkit_web_view_can_go_back(self->view_))
        webkit_web_view_go_back(self->view_);
    if (*action == PageAction::Forward && webkit_web_view_can_go_forward(self->view_))
        webkit_web_view_go_forward(self->view_);
    return TRUE;
}

void GtkWindowImpl::show_shell_bars(bool show) {
    if (!box_ || !view_) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box_));
    for (GList* l = children; l; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        if (child == GTK_WIDGET(view_) || gtk_widget_is_ancestor(GTK_WIDGET(view_), child))
            continue;
        if (!show && gtk_widget_get_visible(child)) {
            g_object_set_data(G_OBJECT(child), kHiddenForFullscreen, GINT_TO_POINTER(1));
            gtk_widget_hide(child);
        } else if (show && g_object_get_data(G_OBJECT(child), kHiddenForFullscreen)) {
            g_object_set_data(G_OBJECT(child), kHiddenForFullscreen, nullptr);
            gtk_widget_show(child);
        }
    }
    g_list_free(children);
}

}  // namespace zv::platform::gtk
