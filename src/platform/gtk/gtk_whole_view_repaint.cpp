#include "platform/gtk/gtk_whole_view_repaint.hpp"

namespace zv::platform::gtk {

namespace {

constexpr const char* ViewKey = "zv-whole-repaint-view";

// Adds all of `view` to `region` (in `window`'s coordinates) when the region
// holds a part of it.
void grow_to_view(GtkWidget* window, GtkWidget* view, cairo_region_t* region) {
    if (!gtk_widget_get_realized(view)) return;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(view, window, 0, 0, &x, &y)) return;
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    const cairo_rectangle_int_t whole{x, y, a.width, a.height};
    if (cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_PART)
        cairo_region_union_rectangle(region, &whole);
}

// GDK's invalidate handlers carry no data of their own: the view hangs, weakly,
// on the window widget, which is the GDK window's user data.
void on_invalidate(GdkWindow* gdk_window, cairo_region_t* region) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(gdk_window, &owner);
    if (!owner) return;
    auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(owner), ViewKey));
    if (!ref) return;
    if (gpointer view = g_weak_ref_get(ref)) {
        grow_to_view(GTK_WIDGET(owner), GTK_WIDGET(view), region);
        g_object_unref(view);
    }
}

void free_ref(gpointer p) {
    auto* ref = static_cast<GWeakRef*>(p);
    g_weak_ref_clear(ref);
    delete ref;
}

}  // namespace

void repaint_view_whole(GtkWidget* window, GtkWidget* view) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window) return;
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, view);
    g_object_set_data_full(G_OBJECT(window), ViewKey, ref, free_ref);
    gdk_window_set_invalidate_handler(gdk_window, on_invalidate);
}

}  // namespace zv::platform::gtk
