// Pasting an image from the desktop: the engine pastes an image into an
// editable element but gives the page's paste event no file for it, which is
// how web apps take pasted screenshots. When the user pastes (the paste key or
// the menu's Paste) and the clipboard holds an image and no text or files,
// the page gets a second paste event that carries the image as a PNG file.
#include <string>

#include "platform/gtk/gtk_internal.hpp"
#include "support/base64.hpp"
#include "support/web_assets.hpp"

namespace zv::platform::gtk {

namespace {

// Larger images stay with the engine's own paste: the bytes travel in a script.
constexpr gsize kMaxPngBytes = 16u << 20;

struct PasteTarget {
    GtkShell* shell;
    std::string label;
};

GtkWindowImpl* window_of(const PasteTarget& t) {
    return dynamic_cast<GtkWindowImpl*>(t.shell->find_window(t.label));
}

void on_image(GtkClipboard*, GdkPixbuf* image, gpointer data) {
    auto* target = static_cast<PasteTarget*>(data);
    GtkWindowImpl* w = window_of(*target);
    gchar* png = nullptr;
    gsize size = 0;
    if (w && image && gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr, nullptr) &&
        size <= kMaxPngBytes) {
        auto script = assets::find("web/paste_image.js");
        if (script) {
            const std::string encoded = base64::encode(
                {reinterpret_cast<const std::uint8_t*>(png), static_cast<std::size_t>(size)});
            std::string call(*script);
            while (!call.empty() && (call.back() == '\n' || call.back() == ' ')) call.pop_back();
            call += "(\"" + encoded + "\");";
            (void)w->eval(call);
        }
    }
    g_free(png);
    delete target;
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
    auto* target = static_cast<PasteTarget*>(data);
    const bool image = atoms && gtk_targets_include_image(atoms, count, FALSE);
    const bool text = atoms && gtk_targets_include_text(atoms, count);
    const bool files = atoms && gtk_targets_include_uri(atoms, count);
    if (!image || text || files || !window_of(*target)) {
        delete target;
        return;
    }
    gtk_clipboard_request_image(clipboard, on_image, target);
}

}  // namespace

void offer_pasted_image(GtkShell& shell, GtkWindowImpl& window) {
    if (!window.widget() || !window.view()) return;
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(window.view()), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_targets(clipboard, on_targets, new PasteTarget{&shell, window.label()});
}

bool is_paste_key(const GdkEventKey* event) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    return (mods == GDK_CONTROL_MASK && key == GDK_KEY_v) ||
           (mods == GDK_SHIFT_MASK && (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert));
}

bool is_current_event_paste_key() {
    GdkEvent* event = gtk_get_current_event();
    if (!event) return false;
    const bool paste = event->type == GDK_KEY_PRESS && is_paste_key(&event->key);
    gdk_event_free(event);
    return paste;
}

}  // namespace zv::platform::gtk
