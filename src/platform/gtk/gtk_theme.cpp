// The desktop's light or dark setting: GTK's own settings, and the desktop
// portal's colour scheme when a portal answers on the session bus.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/desktop_theme.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace zv::platform::gtk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// A portal that has not answered by then is taken to be absent.
constexpr int kPortalPatienceMs = 3000;

// The portal wraps its values in variants (one level or two, by version);
// unwraps a bounded number of them.
std::optional<std::uint32_t> color_scheme_of(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<std::uint32_t> scheme;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(v);
    g_variant_unref(v);
    return scheme;
}

// The theme as the settings say it now, with the portal's answer when there is one.
Theme read_theme(GtkSettings* settings, std::optional<std::uint32_t> portal) {
    ThemeSignals signals;
    signals.portal_color_scheme = portal;
    if (const char* forced = std::getenv("GTK_THEME")) signals.theme_override = forced;
    if (settings) {
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
        signals.prefer_dark = prefer_dark;
        if (name) signals.theme_name = name;
        g_free(name);
    }
    return is_dark(signals) ? Theme::Dark : Theme::Light;
}

}  // namespace

// Follows the settings that decide the theme and tells the shell's handlers
// when the outcome changes. Main thread; lives as long as the shell.
class ThemeWatch {
  public:
    ThemeWatch() : cancel_(g_cancellable_new()) {
        if (GtkSettings* s = gtk_settings_get_default()) {
            settings_ = GTK_SETTINGS(g_object_ref(s));
            for (const char* property :
                 {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
                g_signal_connect(settings_, property, G_CALLBACK(on_setting), this);
        }
        g_bus_get(G_BUS_TYPE_SESSION, cancel_, on_bus,
                  new Pending{G_CANCELLABLE(g_object_ref(cancel_)), this});
        last_ = current();
    }
    ~ThemeWatch() {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        if (settings_) {
            g_signal_handlers_disconnect_by_data(settings_, this);
            g_object_unref(settings_);
        }
        if (bus_) {
            if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
            g_object_unref(bus_);
        }
    }
    ThemeWatch(const ThemeWatch&) = delete;
    ThemeWatch& operator=(const ThemeWatch&) = delete;

    Theme current() const { return read_theme(settings_, portal_); }

    void add(std::function<void(Theme)> handler) { handlers_.push_back(std::move(handler)); }

  private:
    void recheck() {
        const Theme now = current();
        if (now == last_) return;
        last_ = now;
        for (const auto& handler : handlers_) {
            try {
                handler(now);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "theme change: %s\n", e.what());
            }
        }
    }

    static void on_setting(GObject*, GParamSpec*, gpointer data) {
        static_cast<ThemeWatch*>(data)->recheck();
    }

    // What the bus connection's callback needs to tell whether the watch is still there.
    struct Pending {
        GCancellable* cancel;
        ThemeWatch* self;
    };

    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        const bool gone = g_cancellable_is_cancelled(pending->cancel);
        ThemeWatch* self = pending->self;
        g_object_unref(pending->cancel);
        delete pending;
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        g_clear_error(&error);
        // No session bus: GTK's settings alone.
        if (!bus) return;
        if (gone) {
            g_object_unref(bus);
            return;
        }
        self->bus_ = bus;
        self->subscription_ = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
            G_DBUS_SIGNAL_FLAGS_NONE, on_portal_changed, self, nullptr);
        g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                               g_variant_new("(ss)", kAppearance, kColorScheme),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalPatienceMs,
                               self->cancel_, on_portal_read, self);
    }

    static void on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // No portal, or one without the setting: GTK's settings alone.
        if (!reply) {
            g_clear_error(&error);
            return;
        }
        GVariant* value = g_variant_get_child_value(reply, 0);
        auto* self = static_cast<ThemeWatch*>(data);
        // The reply cannot arrive after the watch is gone: its call is cancelled then.
        self->portal_ = color_scheme_of(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        self->recheck();
    }

    static void on_portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        auto* self = static_cast<ThemeWatch*>(data);
        if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
            self->portal_ = color_scheme_of(value);
            self->recheck();
        }
        g_variant_unref(value);
    }

    GCancellable* cancel_;
    GtkSettings* settings_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    std::optional<std::uint32_t> portal_;
    Theme last_ = Theme::Light;
    std::vector<std::function<void(Theme)>> handlers_;
};

GtkShell::GtkShell(RunHooks hooks) : hooks_(std::move(hooks)) {}
GtkShell::~GtkShell() = default;

Theme GtkShell::theme() const {
    if (theme_watch_) return theme_watch_->current();
    return read_theme(gtk_settings_get_default(), std::nullopt);
}

void GtkShell::on_theme_changed(std::function<void(Theme)> handler) {
    if (!theme_watch_) theme_watch_ = std::make_unique<ThemeWatch>();
    theme_watch_->add(std::move(handler));
}

}  // namespace zv::platform::gtk
