// What local pages may ask of a window and its web view, and of the desktop
// around them: flags, positions, the window list, the pointer, the developer tools.
#include <algorithm>

#include "platform/gtk/gtk_internal.hpp"

// Last: Xlib's macros (None, Status, ...) would break the shell's own headers.
#include <gdk/gdkx.h>

namespace zv::platform::gtk {

namespace {

PhysicalPosition scaled(int x, int y, double scale) {
    return {static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
}

}  // namespace

void apply_window_functions(GtkWidget* window, const WindowDefinition& d) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || (d.maximizable && d.minimizable)) return;
    // With GDK_FUNC_ALL set, the other bits name what the window manager
    // should not offer.
    int functions = GDK_FUNC_ALL;
    if (!d.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (!d.minimizable) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

PhysicalPosition GtkWindowImpl::inner_position() const {
    int x = 0, y = 0;
    if (!window_) return {};
    if (GdkWindow* gdk = gtk_widget_get_window(window_))
        gdk_window_get_origin(gdk, &x, &y);
    else
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return scaled(x, y, scale_factor());
}

WindowFlags GtkWindowImpl::flags() const {
    const auto& d = settings_.definition;
    WindowFlags f{d.always_on_top, d.closable, true, d.maximizable, d.minimizable, d.resizable};
    if (!window_) return f;
    GtkWindow* w = GTK_WINDOW(window_);
    f.resizable = gtk_window_get_resizable(w);
    f.closable = gtk_window_get_deletable(w);
    f.enabled = gtk_widget_get_sensitive(window_);
    // GTK 3 cannot read the window manager's functions back: what the window
    // was built with, as far as its kind and size hints still allow it.
    const GdkWindowTypeHint hint = gtk_window_get_type_hint(w);
    const bool normal = hint == GDK_WINDOW_TYPE_HINT_NORMAL;
    f.maximizable = d.maximizable && f.resizable && normal;
    f.minimizable = d.minimizable && (normal || hint == GDK_WINDOW_TYPE_HINT_DIALOG);
    // Keep-above is a request to the window manager; once the window is
    // mapped its state says what came of it (GDK records the request itself
    // where no window manager answers).
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && gtk_widget_get_mapped(window_))
        f.always_on_top = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
    return f;
}

std::optional<std::uint64_t> GtkWindowImpl::native_id() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
#ifdef GDK_WINDOWING_X11
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_window_get_xid(gdk);
#endif
    (void)gdk;
    return std::nullopt;
}

PhysicalPosition GtkWindowImpl::webview_position() const {
    int x = 0, y = 0;
    if (!window_ || !view_) return {};
    if (!gtk_widget_translate_coordinates(GTK_WIDGET(view_), window_, 0, 0, &x, &y)) return {};
    return scaled(x, y, scale_factor());
}

PhysicalSize GtkWindowImpl::webview_size() const {
    if (!view_) return {};
    const double s = scale_factor();
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    return {static_cast<std::uint32_t>(std::max(w, 0) * s),
            static_cast<std::uint32_t>(std::max(h, 0) * s)};
}

Result<void> GtkWindowImpl::toggle_devtools() {
    if (!view_) return fail("window is gone");
    // The engine offers its inspector only to views with the developer extras.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (!inspector) return fail("the developer tools are not available");
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
    return {};
}

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> labels;
    labels.reserve(windows_.size());
    for (const auto& [label, w] : windows_) labels.push_back(label);
    return labels;
}

Result<PhysicalPosition> GtkShell::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("the display has no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK counts in the monitor's logical pixels; monitors() reports physical ones.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return scaled(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
}

std::string GtkShell::program_class() const {
    const char* name = gdk_get_program_class();
    return name ? name : hooks_.program_class;
}

}  // namespace zv::platform::gtk
