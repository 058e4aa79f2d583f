// The page's title as the window's (what the taskbar and the window switcher
// show), and the count at its start as the launcher's, over the session bus
// as GNOME's docks, KDE and Ubuntu read it (com.canonical.Unity.LauncherEntry).
#include <cstdio>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/page_input.hpp"

namespace zv::platform::gtk {

void GtkWindowImpl::on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->window_ || !self->settings_.follows_page_title) return;
    const char* page = webkit_web_view_get_title(view);
    const std::string title = page && *page ? page : self->settings_.definition.title;
    gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
    self->shell_.set_launcher_count(leading_count(title));
}

void GtkShell::set_launcher_count(std::optional<std::int64_t> count) {
    if (count == launcher_count_) return;
    launcher_count_ = count;
    // One connection for the process's life, asked for once (the ask blocks);
    // none when there was no session bus then, and then there is no dock to
    // tell either. A signal nobody listens for goes nowhere.
    if (!launcher_bus_asked_) {
        launcher_bus_asked_ = true;
        launcher_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    }
    if (!launcher_bus_) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(count.has_value()));
    // The launcher is named by its desktop file, which is named by the identifier.
    const std::string app_uri = "application://" + identifier + ".desktop";
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(launcher_bus_, nullptr, "/com/zorvane/desktop/LauncherEntry",
                                       "com.canonical.Unity.LauncherEntry", "Update",
                                       g_variant_new("(sa{sv})", app_uri.c_str(), &properties),
                                       &error)) {
        std::fprintf(stderr, "launcher count: %s\n", error ? error->message : "not sent");
        if (error) g_error_free(error);
    }
}

}  // namespace zv::platform::gtk
