// Windows of the GTK shell on the screen: monitors and their work areas, the
// window manager's frame, and keeping windows inside their monitor's work area
// (the decisions are window_placement's; GTK counts in logical pixels, the
// shell's interface in physical ones).
#include <gdk/gdkwayland.h>

#include <algorithm>

#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

// Negative counts are cut to 0 before the cast, since -1 would turn into 4294967295. A scale of 1
// keeps logical pixels, while length(800, 2) gives 1600 physical ones.
std::uint32_t length(int logical, int scale) {
    return static_cast<std::uint32_t>(std::max(0, logical) * scale);
}

// An empty value stays empty, so "no limit" is kept apart from a limit of 0. Fractions are dropped
// and negatives become 0: 300.7 gives 300, -5 gives 0.
std::optional<std::uint32_t> whole(std::optional<double> v) {
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(std::max(0.0, *v));
}

// Position and size are both multiplied by this monitor's own scale: 1920x1080 at x 1920 with
// scale 2 is reported as 3840x2160 at x 3840.
Monitor physical_monitor(GdkMonitor* m) {
    GdkRectangle r, w;
    gdk_monitor_get_geometry(m, &r);
    gdk_monitor_get_workarea(m, &w);
    const int s = gdk_monitor_get_scale_factor(m);
    Monitor out{r.x * s, r.y * s, length(r.width, s), length(r.height, s), static_cast<double>(s)};
    out.work = {w.x * s, w.y * s, length(w.width, s), length(w.height, s)};
    return out;
}

// Stays in logical pixels because the results are compared with GTK window sizes and handed back
// to GTK calls that resize and move.
ScreenArea logical_work_area(GdkMonitor* m) {
    GdkRectangle w;
    gdk_monitor_get_workarea(m, &w);
    return {w.x, w.y, length(w.width, 1), length(w.height, 1)};
}

// A display may name no primary monitor; the first one then stands in. The result is null when
// there are no monitors, so callers have to check it.
GdkMonitor* any_monitor(GdkDisplay* display) {
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    return m;
}

// The monitor a shown window is on, else the one it would open on.
GdkMonitor* monitor_at_window(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkMonitor* m = gdk && gtk_widget_get_mapped(window)
                        ? gdk_display_get_monitor_at_window(display, gdk)
                        : nullptr;
    return m ? m : any_monitor(display);
}

// What the frame adds to the window's size, in logical pixels: the window
// manager's frame on X11, the title bar (and shadow) GTK draws on Wayland.
std::optional<PhysicalSize> logical_frame(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    // An unmapped window has no frame to measure. Returning nothing, rather than a zero frame,
    // lets frame_size() fall back to the last one seen and makes keep_on_screen() stop.
    if (!gdk || !gtk_widget_get_mapped(window)) return std::nullopt;
    int w = 0, h = 0, fw = 0, fh = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window))) {
        // On Wayland the GdkWindow's own size includes what GTK draws around the content, while
        // gtk_window_get_size leaves it out.
        fw = gdk_window_get_width(gdk);
        fh = gdk_window_get_height(gdk);
    } else {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        fw = frame.width;
        fh = frame.height;
    }
    // Totals of both edges, not one side: an 800x600 window inside an 810x640 frame gives 10x40. A
    // frame reported smaller than the window counts as 0.
    return PhysicalSize{length(fw - w, 1), length(fh - h, 1)};
}

}  // namespace

std::vector<Monitor> GtkShell::monitors() const {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        list.push_back(physical_monitor(gdk_display_get_monitor(display, i)));
    return list;
}

// Wayland gives clients neither their global position nor a way to set it, so place_on_opener()
// and keep_on_screen() do nothing there.
bool GtkShell::reports_positions() const {
    GdkDisplay* display = gdk_display_get_default();
    return !(display && GDK_IS_WAYLAND_DISPLAY(display));
}

PhysicalSize GtkWindowImpl::frame_size() const {
    if (!window_) return {};
    auto frame = logical_frame(window_);
    // Measured here although the method is const, and shared through the shell so that windows not
    // yet mapped can reckon with it. Maximized, fullscreen and tiled windows may have a different
    // frame, so theirs is returned but not remembered.
    if (frame && !maximized_ && !fullscreen_ && !tiled_) shell_.frame_seen = *frame;
    const PhysicalSize logical = frame ? *frame : shell_.frame_seen;
    const auto s = static_cast<std::uint32_t>(scale_factor());
    return {logical.width * s, logical.height * s};
}

std::optional<Monitor> GtkWindowImpl::monitor() const {
    // Before mapping there may be no GdkWindow to ask about, and the window is on no monitor yet.
    if (!window_ || !gtk_widget_get_mapped(window_)) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_),
                                                      gtk_widget_get_window(window_));
    if (!m) return std::nullopt;
    return physical_monitor(m);
}

// The flags are replaced together from one state mask, and must be set before placement_ is told.
// frame_size() and keep_on_screen() rely on them to leave special states alone.
void GtkWindowImpl::take_state(GdkWindowState s) {
    maximized_ = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    minimized_ = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
    fullscreen_ = (s & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    constexpr int kTiled = GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                           GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_BOTTOM_TILED |
                           GDK_WINDOW_STATE_LEFT_TILED;
    // One tiled edge is enough to count as tiled.
    tiled_ = (s & kTiled) != 0;
    placement_.state_changed(maximized_, fullscreen_);
}

// Rewrites the definition in place, in logical pixels. It needs no window of its own, so it takes
// the shell's last seen frame as the estimate.
void GtkWindowImpl::fit_definition_to_screen() {
    auto& d = settings_.definition;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* m = nullptr;
    // A position counts only when both coordinates are given; with just one, the fallback monitor
    // is used.
    if (d.x && d.y)
        m = gdk_display_get_monitor_at_point(display, static_cast<int>(*d.x),
                                             static_cast<int>(*d.y));
    if (!m) m = any_monitor(display);
    if (!m) return;
    const ScreenArea work = logical_work_area(m);
    const PhysicalSize frame = shell_.frame_seen;
    // Negative sizes are raised to 0 first, because converting a negative double to an unsigned
    // integer is undefined.
    auto fit = [&](double w, double h) {
        return fit_size({static_cast<std::uint32_t>(std::max(0.0, w)),
                         static_cast<std::uint32_t>(std::max(0.0, h))},
                        frame, work);
    };
    const PhysicalSize size = fit(d.width, d.height);
    d.width = size.width;
    d.height = size.height;
    if (d.min_width || d.min_height) {
        const MinimumSize least =
            fit_minimum({whole(d.min_width), whole(d.min_height)}, frame, work);
        d.min_width = least.width;
        d.min_height = least.height;
    }
}

void GtkWindowImpl::apply_size_hints() {
    const auto& d = settings_.definition;
    if (!d.min_width && !d.min_height && !d.max_width && !d.max_height) return;
    GdkGeometry g{};
    int mask = 0;
    // One hint flag covers both dimensions, so a side left unset needs a harmless value: 0 here,
    // G_MAXSHORT for the maximum. A minimum width of 400 alone becomes 400x0.
    if (d.min_width || d.min_height) {
        g.min_width = static_cast<int>(d.min_width.value_or(0));
        g.min_height = static_cast<int>(d.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (d.max_width || d.max_height) {
        g.max_width = static_cast<int>(d.max_width.value_or(G_MAXSHORT));
        g.max_height = static_cast<int>(d.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                  static_cast<GdkWindowHints>(mask));
}

void GtkWindowImpl::place_on_opener(WebKitWebView* opener) {
    if (!window_ || !opener || !shell_.reports_positions()) return;  // the compositor places it
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
    // For a widget that is in no window, GTK returns its topmost ancestor, or the widget itself,
    // so the type is checked before use.
    GdkWindow* gdk = GTK_IS_WINDOW(top) ? gtk_widget_get_window(top) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(top)) return;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    GdkMonitor* m = monitor_at_window(top);
    if (!m) return;
    int w = 0, h = 0;
    gtk_window_get_default_size(GTK_WINDOW(window_), &w, &h);
    // The new window is measured by its default size plus the last seen frame: 800x600 with a
    // 10x40 frame is centred as 810x640.
    const PhysicalSize outer{length(w, 1) + shell_.frame_seen.width,
                             length(h, 1) + shell_.frame_seen.height};
    const PhysicalPosition at =
        centred_on({frame.x, frame.y, length(frame.width, 1), length(frame.height, 1)}, outer,
                   logical_work_area(m));
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
}

void GtkWindowImpl::keep_on_screen() {
    // The window manager sets the size and place of maximized, fullscreen and tiled windows, so
    // those are left as they are.
    if (!window_ || !shell_.reports_positions() || maximized_ || fullscreen_ || tiled_) return;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* m = gdk ? monitor_at_window(window_) : nullptr;
    auto frame = logical_frame(window_);
    if (!m || !frame) return;
    shell_.frame_seen = *frame;
    const ScreenArea work = logical_work_area(m);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);
    // Size comes first, since the position is then fitted for the new size plus frame, not for the
    // present one.
    const PhysicalSize size = fit_size({length(w, 1), length(h, 1)}, *frame, work);
    const PhysicalPosition at = fit_position(
        {outer.x, outer.y}, {size.width + frame->width, size.height + frame->height}, work);
    // The minimum was fitted before the frame was known; one the work area
    // cannot give with it goes now.
    auto& d = settings_.definition;
    const MinimumSize least = fit_minimum({whole(d.min_width), whole(d.min_height)}, *frame, work);
    // Both sides are compared as whole numbers, so a fractional minimum that already fits is not
    // rewritten.
    if (least != MinimumSize{whole(d.min_width), whole(d.min_height)}) {
        d.min_width = least.width;
        d.min_height = least.height;
        apply_size_hints();
    }
    // A window that already fits gets no resize request, and likewise no move below.
    if (size != PhysicalSize{length(w, 1), length(h, 1)})
        gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(size.width),
                          static_cast<int>(size.height));
    // Both positions are the frame's top left corner, which is also what gtk_window_move places
    // under the default gravity.
    if (at != PhysicalPosition{outer.x, outer.y}) gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
}

}  // namespace zv::platform::gtk
