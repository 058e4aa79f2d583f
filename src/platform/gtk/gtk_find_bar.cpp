// Find in page: a search bar above the web view, with the match count.
// Enter and F3 go to the next match, Shift+Enter and Shift+F3 to the previous
// one, Escape closes the bar and gives the page its focus back.
#include <string>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

constexpr const char* kFindBarKey = "zv-find-bar";

// Case-insensitive like a browser's; wraps so Next keeps cycling.
constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

struct FindBar {
    WebKitWebView* view = nullptr;
    WebKitFindController* controller = nullptr;  // one reference of ours
    GtkWidget* bar = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* count = nullptr;
};

WebKitFindController* controller(const FindBar& f) { return f.controller; }

void set_count(FindBar& f, const char* text) { gtk_label_set_text(GTK_LABEL(f.count), text); }

void search(FindBar& f) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(controller(f));
        set_count(f, "");
        return;
    }
    webkit_find_controller_search(controller(f), text, kFindOptions, G_MAXUINT);
    webkit_find_controller_count_matches(controller(f), text, kFindOptions, G_MAXUINT);
}

void step(FindBar& f, bool backwards) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(f.entry));
    if (!text || !*text) return;
    // A new text in the entry starts a new search; otherwise move along.
    const char* current = webkit_find_controller_get_search_text(controller(f));
    if (!current || g_strcmp0(current, text) != 0) {
        search(f);
        return;
    }
    if (backwards)
        webkit_find_controller_search_previous(controller(f));
    else
        webkit_find_controller_search_next(controller(f));
}

void close_bar(FindBar& f) {
    webkit_find_controller_search_finish(controller(f));
    gtk_widget_hide(f.bar);
    gtk_widget_grab_focus(GTK_WIDGET(f.view));
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
    auto& f = *static_cast<FindBar*>(data);
    const std::string text = matches == 1 ? "1 match" : std::to_string(matches) + " matches";
    set_count(f, matches == 0 ? "No matches" : text.c_str());
}

void on_not_found(WebKitFindController*, gpointer data) {
    set_count(*static_cast<FindBar*>(data), "No matches");
}

void on_changed(GtkSearchEntry*, gpointer data) { search(*static_cast<FindBar*>(data)); }

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& f = *static_cast<FindBar*>(data);
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    switch (event->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_F3:
            step(f, shift);
            return TRUE;
        case GDK_KEY_Escape:
            close_bar(f);
            return TRUE;
        default:
            return FALSE;
    }
}

void on_previous(GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), true); }
void on_next(GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), false); }
void on_close(GtkButton*, gpointer data) { close_bar(*static_cast<FindBar*>(data)); }

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback handler, FindBar* f) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(b, tooltip);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(b, FALSE);
    g_signal_connect(b, "clicked", handler, f);
    return b;
}

FindBar& find_bar(GtkWindowImpl& w) {
    GtkWidget* box = w.content_box();
    if (auto* existing = static_cast<FindBar*>(g_object_get_data(G_OBJECT(box), kFindBarKey)))
        return *existing;
    auto* f = new FindBar;
    f->view = w.view();
    f->controller =
        WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(f->view)));
    f->bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(f->bar, "zv-find-bar");
    g_object_set(f->bar, "margin", 4, nullptr);
    f->entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(f->entry), "Find in page");
    gtk_entry_set_width_chars(GTK_ENTRY(f->entry), 28);
    f->count = gtk_label_new("");
    gtk_widget_set_name(f->count, "zv-find-count");
    gtk_box_pack_start(GTK_BOX(f->bar), f->entry, FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(f->bar),
        icon_button("go-up-symbolic", "Previous match (Shift+Enter)", G_CALLBACK(on_previous), f),
        FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(f->bar),
        icon_button("go-down-symbolic", "Next match (Enter)", G_CALLBACK(on_next), f), FALSE, FALSE,
        0);
    gtk_box_pack_start(GTK_BOX(f->bar), f->count, FALSE, FALSE, 6);
    gtk_box_pack_end(
        GTK_BOX(f->bar),
        icon_button("window-close-symbolic", "Close (Escape)", G_CALLBACK(on_close), f), FALSE,
        FALSE, 0);
    // Packed at the end after the web view: directly above it.
    gtk_box_pack_end(GTK_BOX(box), f->bar, FALSE, FALSE, 0);
    g_signal_connect(f->entry, "search-changed", G_CALLBACK(on_changed), f);
    g_signal_connect(f->entry, "key-press-event", G_CALLBACK(on_key), f);
    WebKitFindController* fc = controller(*f);
    g_signal_connect(fc, "counted-matches", G_CALLBACK(on_counted), f);
    g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(on_not_found), f);
    // The bar lives as long as the window's box. The view may be gone first,
    // so the bar holds its own reference on the controller it listens to.
    g_object_set_data_full(G_OBJECT(box), kFindBarKey, f, [](gpointer p) {
        auto* bar = static_cast<FindBar*>(p);
        g_signal_handlers_disconnect_by_data(bar->controller, bar);
        g_object_unref(bar->controller);
        delete bar;
    });
    return *f;
}

}  // namespace

void GtkWindowImpl::find(FindStep what) {
    if (!view_ || !box_) return;
    FindBar& f = find_bar(*this);
    const bool open = gtk_widget_get_visible(f.bar);
    if (what == FindStep::Open || !open) {
        gtk_widget_show_all(f.bar);
        gtk_widget_grab_focus(f.entry);  // selects the text, ready to be replaced
        if (*gtk_entry_get_text(GTK_ENTRY(f.entry))) search(f);
        return;
    }
    step(f, what == FindStep::Previous);
}

// Zoom and print live here too: like the search bar they are what the window
// offers around the page rather than part of building it.
double GtkWindowImpl::zoom() const { return view_ ? webkit_web_view_get_zoom_level(view_) : 1.0; }

void GtkWindowImpl::set_zoom(double level) {
    if (view_) webkit_web_view_set_zoom_level(view_, level);
}

void GtkWindowImpl::print() {
    if (!view_ || !window_) return;
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    webkit_print_operation_run_dialog(op, GTK_WINDOW(window_));
    g_object_unref(op);
}

}  // namespace zv::platform::gtk
