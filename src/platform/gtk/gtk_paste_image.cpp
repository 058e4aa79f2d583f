// Pasting an image from the desktop: the engine pastes an image into an
// editable element but gives the page's paste event no file for it, which is
// how web apps take pasted screenshots. When the user pastes (the paste key or
// the menu's Paste) and the clipboard holds an image and no text or files, the
// page first gets a paste event that carries the image as a PNG file; the
// engine pastes only when the page does not cancel that event, so one paste
// gives one image: the page's or the engine's.
#include <string>
#include <utility>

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

void engine_paste(const PasteTarget& target) {
    if (GtkWindowImpl* w = window_of(target); w && w->view())
        webkit_web_view_execute_editing_command(w->view(), WEBKIT_EDITING_COMMAND_PASTE);
}

// The page's answer: true when it cancelled the paste (it took the file).
void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* target = static_cast<PasteTarget*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (!taken) engine_paste(*target);
    delete target;
}

void on_image(GtkClipboard*, GdkPixbuf* image, gpointer data) {
    auto* target = static_cast<PasteTarget*>(data);
    GtkWindowImpl* w = window_of(*target);
    gchar* png = nullptr;
    gsize size = 0;
    auto script = assets::find("web/paste_image.js");
    if (w && w->view() && script && image &&
        gdk_pixbuf_save_to_buffer(image, &png, &size, "png", nullptr, nullptr) &&
        size <= kMaxPngBytes) {
        const std::string encoded = base64::encode(
            {reinterpret_cast<const std::uint8_t*>(png), static_cast<std::size_t>(size)});
        std::string call(*script);
        while (!call.empty() && (call.back() == '\n' || call.back() == ' ')) call.pop_back();
        call += "(\"" + encoded + "\");";
        g_free(png);
        webkit_web_view_evaluate_javascript(w->view(), call.c_str(),
                                            static_cast<gssize>(call.size()), nullptr, nullptr,
                                            nullptr, on_page_answer, target);
        return;
    }
    g_free(png);
    engine_paste(*target);
    delete target;
}

bool holds_only_image(GtkClipboard* clipboard) {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) return false;
    const bool only = gtk_targets_include_image(atoms, count, FALSE) &&
                      !gtk_targets_include_text(atoms, count) &&
                      !gtk_targets_include_uri(atoms, count);
    g_free(atoms);
    return only;
}

}  // namespace

bool paste_image_first(GtkShell& shell, GtkWindowImpl& window) {
    if (!window.widget() || !window.view()) return false;
    GtkClipboard* clipboard =
        gtk_widget_get_clipboard(GTK_WIDGET(window.view()), GDK_SELECTION_CLIPBOARD);
    PasteTarget target{&shell, window.label()};
    // The answer comes through the main loop, which may close the window meanwhile.
    const bool only_image = holds_only_image(clipboard);
    if (!window_of(target)) return true;
    if (!only_image) return false;
    gtk_clipboard_request_image(clipboard, on_image, new PasteTarget(std::move(target)));
    return true;
}

bool is_paste_key(const GdkEventKey* event) {
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    return (mods == GDK_CONTROL_MASK && key == GDK_KEY_v) ||
           (mods == GDK_SHIFT_MASK && (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert));
}

}  // namespace zv::platform::gtk
