// Where a link goes, shown while the pointer is over it, as browsers show it:
// a small bar at the bottom-left corner of the page (bottom-right in a
// right-to-left language) with the link's address, which moves to the other
// corner when the pointer comes near it. The address
// is the engine's (percent-encoded, the host in its ASCII form), so what the
// bar says is exactly what a click would load or hand to the browser.
#include <algorithm>

#include "platform/gtk/gtk_internal.hpp"
#include "support/text.hpp"

namespace zv::platform::gtk {

namespace {

constexpr char kStatusKey[] = "zorvane-link-status";
// The bar takes at most this share of the page's width; a longer address
// loses its middle.
constexpr double kWidestShare = 0.6;
// The most of an address the bar is given to lay out, in bytes.
constexpr std::size_t kLongestShown = 2048;
// How near (in pixels) the pointer may come to the bar before it moves aside.
constexpr int kNearness = 16;

struct LinkStatus {
    GtkWidget* overlay = nullptr;
    GtkWidget* bar = nullptr;
    bool at_right = false;                // in the bottom-right corner
    double pointer_x = 0, pointer_y = 0;  // the pointer's last place on the page
};

LinkStatus* status_of(WebKitWebView* view) {
    return static_cast<LinkStatus*>(g_object_get_data(G_OBJECT(view), kStatusKey));
}

void hide(LinkStatus& status) {
    if (status.bar) gtk_widget_hide(status.bar);
}

// The bar's size: as wide as its address, up to its share of the page.
GtkAllocation bar_size(const LinkStatus& status) {
    int width = 0, height = 0;
    gtk_widget_get_preferred_width(status.bar, nullptr, &width);
    gtk_widget_get_preferred_height_for_width(status.bar, width, nullptr, &height);
    const int page_width = gtk_widget_get_allocated_width(status.overlay);
    width = std::min(width, static_cast<int>(page_width * kWidestShare));
    return {0, 0, width, height};
}

// The bar's corner: the one where lines start (bottom-left, or bottom-right in
// a right-to-left language), unless the pointer is over or near the bar there
// and not near it in the other one.
void place(LinkStatus& status) {
    const GtkAllocation size = bar_size(status);
    const int page_width = gtk_widget_get_allocated_width(status.overlay);
    const int page_height = gtk_widget_get_allocated_height(status.overlay);
    const bool low = status.pointer_y >= page_height - size.height - kNearness;
    const bool near_left = low && status.pointer_x <= size.width + kNearness;
    const bool near_right = low && status.pointer_x >= page_width - size.width - kNearness;
    const bool rtl = gtk_widget_get_direction(status.overlay) == GTK_TEXT_DIR_RTL;
    const bool near_start = rtl ? near_right : near_left, near_end = rtl ? near_left : near_right;
    const bool at_right = (near_start && !near_end) != rtl;
    if (at_right == status.at_right) return;
    status.at_right = at_right;
    gtk_widget_queue_resize(status.bar);
}

gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* at, gpointer data) {
    const auto* status = static_cast<LinkStatus*>(data);
    if (child != status->bar) return FALSE;
    *at = bar_size(*status);
    at->y = gtk_widget_get_allocated_height(status->overlay) - at->height;
    at->x = status->at_right ? gtk_widget_get_allocated_width(status->overlay) - at->width : 0;
    return TRUE;
}

void on_mouse_target(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer) {
    LinkStatus* status = status_of(view);
    if (!status || !status->bar) return;
    const char* uri = webkit_hit_test_result_context_is_link(hit)
                          ? webkit_hit_test_result_get_link_uri(hit)
                          : nullptr;
    if (!uri || !*uri) return hide(*status);
    // A data: link may be megabytes long; the bar shows its two ends at most.
    gtk_label_set_text(GTK_LABEL(status->bar), text::shorten_middle(uri, kLongestShown).c_str());
    place(*status);
    gtk_widget_show(status->bar);
}

gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer) {
    LinkStatus* status = status_of(WEBKIT_WEB_VIEW(view));
    if (!status || !status->bar) return FALSE;
    status->pointer_x = event->x;
    status->pointer_y = event->y;
    if (gtk_widget_get_visible(status->bar)) place(*status);
    return FALSE;
}

gboolean on_leave(GtkWidget* view, GdkEventCrossing*, gpointer) {
    if (LinkStatus* status = status_of(WEBKIT_WEB_VIEW(view))) hide(*status);
    return FALSE;
}

// A new page: the link under the pointer belonged to the old one.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (LinkStatus* status = status_of(view)) hide(*status);
}

}  // namespace

void show_link_targets(WebKitWebView* view) {
    GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
    if (!GTK_IS_OVERLAY(overlay)) return;
    auto* status = new LinkStatus;
    status->overlay = overlay;
    // A label of its own, with no window: the pointer goes through it to the page.
    status->bar = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(status->bar), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_single_line_mode(GTK_LABEL(status->bar), TRUE);
    gtk_label_set_xalign(GTK_LABEL(status->bar), 0);
    gtk_widget_set_name(status->bar, "link-status");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "#link-status { background: @theme_bg_color; color: @theme_fg_color;"
        " border: 1px solid @borders; padding: 3px 8px; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(status->bar),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_set_no_show_all(status->bar, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), status->bar);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), status->bar, TRUE);
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), status);

    // The window's widgets may go before the view does, and the view before them.
    g_signal_connect(status->bar, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* gone = static_cast<LinkStatus*>(p);
                         g_signal_handlers_disconnect_by_data(gone->overlay, gone);
                         gone->overlay = gone->bar = nullptr;
                     }),
                     status);
    g_object_set_data_full(G_OBJECT(view), kStatusKey, status, [](gpointer p) {
        auto* status = static_cast<LinkStatus*>(p);
        if (status->bar) {
            g_signal_handlers_disconnect_by_data(status->bar, status);
            g_signal_handlers_disconnect_by_data(status->overlay, status);
        }
        delete status;
    });
    gtk_widget_add_events(GTK_WIDGET(view), GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace zv::platform::gtk
