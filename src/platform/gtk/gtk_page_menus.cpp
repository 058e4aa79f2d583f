// Menus made by pages on GTK: as a window's menu bar (its own or the app-wide
// one) and as popups. Each change of the page's model arrives as a whole new
// copy, and the widgets are rebuilt from it.
#include "platform/gtk/gtk_page_menus.hpp"

#include <cstdio>
#include <exception>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_menu.hpp"

namespace zv::platform::gtk {

namespace {

constexpr int kIconSize = 16;  // logical pixels, the size of menu icons

// What one menu item needs when it is picked. Each connected item owns its own copy, and the
// shared handlers stay alive as long as some item still refers to them, even after the caller of
// fill_page_menu has let go.
struct Pick {
    std::shared_ptr<PageMenuHandlers> handlers;
    std::string id;
    PageMenuItemKind kind;
    PredefinedItem predefined;
};

// Routes a pick by kind: a predefined item goes to the shell's handler with its enum value, and
// the other kinds go to the page's handler with their id. An empty handler is skipped, so the pick
// then does nothing.
void on_pick(GtkMenuItem*, gpointer data) {
    // A GLib callback: nothing may escape it.
    try {
        const auto* pick = static_cast<Pick*>(data);
        if (pick->kind == PageMenuItemKind::Predefined) {
            if (pick->handlers->predefined) pick->handlers->predefined(pick->predefined);
        } else if (pick->handlers->activate) {
            pick->handlers->activate(pick->id);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "menu: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "menu: unknown error\n");
    }
}

// Turns raw RGBA pixels into a menu-sized pixbuf that the caller must unref, or null when there is
// nothing usable. Both sides are scaled to kIconSize, so an image that is not square is stretched.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    // GdkPixbuf reads height rows of width * 4 bytes, so the buffer must have exactly that size: a
    // 32 by 32 icon needs 4096 bytes. The product starts from size_t so that it is not computed in
    // a narrower type.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels and the pixbuf keeps its own reference to the copy, so the
    // unref below does not pull the data away from it.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!full) return nullptr;
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return small;
}

// Builds the widget for one item, without its shortcut, submenu or pick handler, which fill adds
// afterwards. Kinds without a case of their own, submenus among them, become a plain labelled
// item.
GtkWidget* item_widget(const PageMenuItem& item) {
    switch (item.kind) {
        case PageMenuItemKind::Check: {
            GtkWidget* w = gtk_check_menu_item_new_with_label(item.text.c_str());
            // Before the pick handler is connected: setting the state activates the item.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
            return w;
        }
        case PageMenuItemKind::Icon: {
            GtkWidget* w = gtk_menu_item_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            if (item.icon)
                if (GdkPixbuf* pixbuf = pixbuf_of(*item.icon)) {
                    gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
                    // The image widget holds its own reference, so the one pixbuf_of returned is
                    // dropped here.
                    g_object_unref(pixbuf);
                }
            GtkWidget* label = gtk_accel_label_new(item.text.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0.0);
            // The label sits inside a box and not directly in the item, so it has to be told whose
            // shortcut to display.
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), w);
            gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(w), box);
            return w;
        }
        default:
            return gtk_menu_item_new_with_label(item.text.c_str());
    }
}

// Appends one level of items and calls itself for submenus. A separator is just a line, a submenu
// item opens its children and reports no pick, and what remains gets a Pick and a handler.
void fill(GtkMenuShell* shell, const std::vector<PageMenuItem>& items, GtkAccelGroup* accel,
          const std::shared_ptr<PageMenuHandlers>& handlers, int depth) {
    // The page's model is bounded; this bound only keeps a faulty copy from
    // reaching deep into the stack.
    if (depth > 32) return;
    for (const auto& item : items) {
        if (item.kind == PageMenuItemKind::Predefined &&
            item.predefined == PredefinedItem::Separator) {
            gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* w = item_widget(item);
        gtk_widget_set_sensitive(w, item.enabled);
        std::optional<std::string> shortcut = item.accelerator;
        // A predefined item takes the platform's usual shortcut in place of whatever the page
        // gave, and has none if the platform has none.
        if (item.kind == PageMenuItemKind::Predefined)
            shortcut = predefined_accelerator(item.predefined);
        // Popups pass no accelerator group, so their items get no shortcuts. A text that cannot be
        // parsed only costs the item its shortcut, not its place in the menu.
        if (shortcut && accel)
            if (auto acc = parse_accelerator(*shortcut))
                gtk_widget_add_accelerator(w, "activate", accel, acc->key, acc->modifiers,
                                           GTK_ACCEL_VISIBLE);
        if (item.kind == PageMenuItemKind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            fill(GTK_MENU_SHELL(sub), item.children, accel, handlers, depth + 1);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        } else {
            // The signal connection owns this Pick: GLib runs the delete below when the handler is
            // disconnected, which happens at the latest when the item is destroyed.
            auto* pick = new Pick{handlers, item.id, item.kind, item.predefined};
            g_signal_connect_data(
                w, "activate", G_CALLBACK(on_pick), pick,
                [](gpointer p, GClosure*) { delete static_cast<Pick*>(p); },
                static_cast<GConnectFlags>(0));
        }
        gtk_menu_shell_append(shell, w);
    }
}

// Gives up both holds on a popup: the destroy makes GTK let go of the menu, and the unref returns
// the reference popup_page_menu took. Returning G_SOURCE_REMOVE makes it run once per scheduling.
gboolean destroy_popup(gpointer data) {
    GtkWidget* menu = GTK_WIDGET(data);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return G_SOURCE_REMOVE;
}

void on_popup_done(GtkMenuShell* menu, gpointer) {
    // The picked item is activated after the menu closes: go once that is over.
    g_idle_add(destroy_popup, menu);
}

}  // namespace

void fill_page_menu(GtkMenuShell* shell, const PageMenu& menu, GtkAccelGroup* accel,
                    std::shared_ptr<PageMenuHandlers> handlers) {
    fill(shell, menu.items, accel, handlers, 0);
}

// Builds the window's bar from its own page menu or, without one, from the app-wide page menu,
// each with its matching activate callback. Returns false if neither exists or the window is gone,
// and the present bar is then left as it was.
bool GtkWindowImpl::install_page_menu() {
    const PageMenu* menu = page_menu_ ? &*page_menu_ : nullptr;
    PageMenuActivate activate = page_menu_activate_;
    if (!menu && shell_.page_app_menu()) {
        menu = &*shell_.page_app_menu();
        activate = shell_.page_app_menu_activate();
    }
    if (!menu || !window_) return false;
    // Done only once a replacement is certain, because the early return above must not cost the
    // window its bar.
    reset_menu_bar();
    auto handlers = std::make_shared<PageMenuHandlers>();
    handlers->activate = std::move(activate);
    handlers->predefined = [this](PredefinedItem item) {
        shell_.menu_command(*this, MenuItem{item, std::nullopt});
    };
    menubar_ = gtk_menu_bar_new();
    fill_page_menu(GTK_MENU_SHELL(menubar_), *menu, accel_, handlers);
    gtk_box_pack_start(GTK_BOX(box_), menubar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menubar_);
    return true;
}

// Picks the bar by precedence: a page's menu first, then the shell's own menu, then no bar.
// Setting or clearing a page menu ends here, so the order is decided in one place.
void GtkWindowImpl::refresh_menu_bar() {
    if (install_page_menu()) return;
    if (shell_.menu()) return install_menu(*shell_.menu());
    if (menubar_) gtk_widget_destroy(menubar_);
    menubar_ = nullptr;
}

// The model and callback are stored before the refresh because install_page_menu reads them from
// the members.
void GtkWindowImpl::set_page_menu(PageMenu menu, PageMenuActivate on_activate) {
    page_menu_ = std::move(menu);
    page_menu_activate_ = std::move(on_activate);
    refresh_menu_bar();
}

// With the window's own menu gone, the refresh falls back to the app-wide page menu, then to the
// shell's.
void GtkWindowImpl::clear_page_menu() {
    page_menu_.reset();
    page_menu_activate_ = nullptr;
    refresh_menu_bar();
}

Result<void> GtkWindowImpl::popup_page_menu(PageMenu menu, std::optional<PhysicalPosition> at,
                                            PageMenuActivate on_activate) {
    if (!window_) return fail("window `" + label() + "` is closing");
    auto handlers = std::make_shared<PageMenuHandlers>();
    handlers->activate = std::move(on_activate);
    handlers->predefined = [this](PredefinedItem item) {
        shell_.menu_command(*this, MenuItem{item, std::nullopt});
    };
    GtkWidget* popup = gtk_menu_new();
    // A new menu has a floating reference. Taking it over keeps the popup alive until
    // destroy_popup gives it back.
    g_object_ref_sink(popup);
    fill_page_menu(GTK_MENU_SHELL(popup), menu, nullptr, handlers);
    gtk_menu_attach_to_widget(GTK_MENU(popup), window_, nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_done), nullptr);
    gtk_widget_show_all(popup);
    // The page asks for its menu in answer to a press, after the press has been
    // handled: the menu takes that press as its trigger, so that it grabs with the
    // press's time and the release of the same button does not close it again
    // (without one, a popup that beats the release closed on it).
    GdkEvent* trigger = take_recent_press();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view()));
    // Without a position, or before the web view has a GDK window, the menu opens at the pointer
    // instead.
    if (at && gdk) {
        // The position comes in physical pixels and GDK wants logical ones: x = 300 at scale 2
        // becomes 150. A scale that is not positive counts as 1, which avoids a division by zero.
        const double scale = scale_factor() > 0 ? scale_factor() : 1.0;
        // Inside the window means inside its web view's area, below the menu bar.
        GdkRectangle rect{static_cast<int>(at->x / scale), static_cast<int>(at->y / scale), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, trigger);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup), trigger);
    }
    if (trigger) gdk_event_free(trigger);
    return {};
}

// Windows that have a page menu of their own rebuild it unchanged, since install_page_menu prefers
// it to the one stored here.
void GtkShell::set_page_app_menu(PageMenu menu, PageMenuActivate on_activate) {
    page_app_menu_ = std::move(menu);
    page_app_menu_activate_ = std::move(on_activate);
    for (auto& [label, w] : windows_) w->refresh_menu_bar();
}

void GtkShell::clear_page_app_menu() {
    page_app_menu_.reset();
    page_app_menu_activate_ = nullptr;
    for (auto& [label, w] : windows_) w->refresh_menu_bar();
}

Result<void> GtkShell::popup_page_menu(std::string_view window_label, PageMenu menu,
                                       std::optional<PhysicalPosition> at,
                                       PageMenuActivate on_activate) {
    auto it = windows_.find(window_label);
    if (it == windows_.end()) return fail("window `" + std::string(window_label) + "` not found");
    return it->second->popup_page_menu(std::move(menu), at, std::move(on_activate));
}

void GtkShell::predefined_command(PredefinedItem item) {
    if (item == PredefinedItem::Quit) return quit_asking_pages();  // as the menu bar's Quit
    GtkWindowImpl* target = nullptr;
    for (auto& [label, w] : windows_)
        if (!target || w->is_focused()) target = w.get();
    if (target) menu_command(*target, MenuItem{item, std::nullopt});
}

}  // namespace zv::platform::gtk
