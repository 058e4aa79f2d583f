// The tray icon on GTK: a StatusNotifierItem through libayatana-appindicator.
// The protocol takes icons as files, so each icon is written as a PNG into a
// private folder under a new name per change (hosts cache icons by name), and
// removed when it is replaced or the icon goes. Without a StatusNotifier host
// the library falls back to the old tray protocol or shows nothing; neither
// blocks the shell.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/gtk_page_menus.hpp"
#include "support/atomic_file.hpp"

namespace zv::platform::gtk {

namespace {

std::atomic<std::uint64_t> g_serial{0};

// PNG bytes of an RGBA image.
Result<std::string> png_of(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return fail("the icon's image is empty or malformed");
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    if (!pixbuf) return fail("the icon's image is too large");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return fail("cannot encode the icon: " + why);
    }
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

// The shell's own folder for tray icon files: private to the user.
Result<std::filesystem::path> private_folder(const std::string& identifier) {
    std::filesystem::path dir = g_get_user_runtime_dir();
    dir /= identifier.empty() ? std::string("zorvane") : identifier;
    dir /= "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot make the tray icon folder " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    return dir;
}

class GtkTrayIcon final : public TrayIcon {
  public:
    GtkTrayIcon(GtkShell& shell, std::function<void(const TrayIconEvent&)> on_event)
        : shell_(shell), on_event_(std::move(on_event)) {}

    ~GtkTrayIcon() override {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            app_indicator_set_secondary_activate_target(indicator_, nullptr);
            g_signal_handlers_disconnect_by_data(indicator_, this);
            g_object_unref(indicator_);
        }
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        release_middle();
        remove_file();
    }

    Result<void> start(TrayIconOptions options) {
        temp_dir_ = options.temp_dir;
        const std::string id = (shell_.identifier.empty() ? "zorvane" : shell_.identifier) +
                               "-tray-" + std::to_string(::getpid()) + "-" +
                               std::to_string(++g_serial);
        indicator_ = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!indicator_) return fail("the desktop's tray is not available");
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_SCROLL_EVENT, G_CALLBACK(on_scroll),
                         this);
        set_menu({}, nullptr);  // the protocol wants a menu, even an empty one
        if (options.icon)
            if (auto r = set_icon(std::move(options.icon)); !r) return r;
        set_title(options.title);
        set_tooltip(options.tooltip);
        set_visible(options.visible);
        return {};
    }

    Result<void> set_icon(std::optional<RgbaImage> icon) override {
        if (!icon) {
            app_indicator_set_icon_full(indicator_, "", "");
            remove_file();
            return {};
        }
        auto png = png_of(*icon);
        if (!png) return std::unexpected(png.error());
        auto dir = folder();
        if (!dir) return std::unexpected(dir.error());
        const std::string name =
            "tray-" + std::to_string(::getpid()) + "-" + std::to_string(++g_serial);
        const auto path = *dir / (name + ".png");
        if (auto w = support::write_file_atomic(path, *png, {0600}); !w) return w;
        app_indicator_set_icon_theme_path(indicator_, dir->c_str());
        app_indicator_set_icon_full(indicator_, name.c_str(), title_.c_str());
        remove_file();
        file_ = path;
        return {};
    }

    void set_menu(PageMenu menu, PageMenuActivate on_activate) override {
        GtkWidget* fresh = gtk_menu_new();
        g_object_ref_sink(fresh);
        auto handlers = std::make_shared<PageMenuHandlers>();
        handlers->activate = std::move(on_activate);
        handlers->predefined = [&shell = shell_](PredefinedItem item) {
            shell.predefined_command(item);
        };
        fill_page_menu(GTK_MENU_SHELL(fresh), menu, nullptr, handlers);
        gtk_widget_show_all(fresh);
        GtkWidget* middle = add_middle_target(fresh);
        app_indicator_set_secondary_activate_target(indicator_, nullptr);
        app_indicator_set_menu(indicator_, GTK_MENU(fresh));
        app_indicator_set_secondary_activate_target(indicator_, middle);
        release_middle();
        middle_ = middle;
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
        }
        menu_ = fresh;
    }

    void set_tooltip(std::optional<std::string> tooltip) override {
        // StatusNotifier hosts show the title as the tooltip; AppIndicator
        // offers no tooltip of its own, so a tooltip stands in for the title
        // when there is none.
        tooltip_ = tooltip.value_or("");
        apply_title();
    }
    void set_title(std::optional<std::string> title) override {
        title_ = title.value_or("");
        apply_title();
    }
    void set_visible(bool visible) override {
        app_indicator_set_status(
            indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }
    Result<void> set_temp_dir(std::optional<std::filesystem::path> dir) override {
        temp_dir_ = std::move(dir);
        return {};
    }

  private:
    void apply_title() {
        const std::string& shown = title_.empty() ? tooltip_ : title_;
        app_indicator_set_title(indicator_, shown.c_str());
    }

    // The page's folder when it names a usable one, else the shell's own.
    Result<std::filesystem::path> folder() const {
        if (temp_dir_) {
            std::error_code ec;
            if (temp_dir_->is_absolute() && std::filesystem::is_directory(*temp_dir_, ec) &&
                ::access(temp_dir_->c_str(), W_OK) == 0)
                return *temp_dir_;
        }
        return private_folder(shell_.identifier);
    }

    void remove_file() {
        if (file_.empty()) return;
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        file_.clear();
    }

    void emit(const TrayIconEvent& event) {
        try {
            if (on_event_) on_event_(event);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tray: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "tray: unknown error\n");
        }
    }

    static void on_scroll(AppIndicator*, gint delta, GdkScrollDirection direction, gpointer data) {
        TrayIconEvent e;
        e.kind = TrayIconEvent::Kind::Scroll;
        e.horizontal = direction == GDK_SCROLL_LEFT || direction == GDK_SCROLL_RIGHT;
        const bool back = direction == GDK_SCROLL_UP || direction == GDK_SCROLL_LEFT;
        e.delta = back ? -std::abs(delta) : std::abs(delta);
        static_cast<GtkTrayIcon*>(data)->emit(e);
    }
    // The middle click ("secondary activate") activates an item of ours. The
    // library only activates a visible item inside the indicator's menu, so it
    // sits in the submenu of an item that is never shown: panels leave hidden
    // items out, and the page's menu looks as the page made it.
    GtkWidget* add_middle_target(GtkWidget* menu) {
        GtkWidget* holder = gtk_menu_item_new();
        GtkWidget* submenu = gtk_menu_new();
        GtkWidget* target = gtk_menu_item_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), target);
        gtk_widget_show(target);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(holder), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), holder);
        g_signal_connect(target, "activate", G_CALLBACK(on_middle), this);
        return GTK_WIDGET(g_object_ref(target));  // outlives its menu while the library names it
    }

    void release_middle() {
        if (!middle_) return;
        g_signal_handlers_disconnect_by_data(middle_, this);
        g_object_unref(middle_);
        middle_ = nullptr;
    }

    static void on_middle(GtkMenuItem*, gpointer data) {
        TrayIconEvent e;
        e.kind = TrayIconEvent::Kind::Click;
        e.button = TrayIconEvent::Button::Middle;
        static_cast<GtkTrayIcon*>(data)->emit(e);
    }

    GtkShell& shell_;
    std::function<void(const TrayIconEvent&)> on_event_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* middle_ = nullptr;
    std::optional<std::filesystem::path> temp_dir_;
    std::filesystem::path file_;
    std::string title_, tooltip_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> GtkShell::create_tray_icon(
    TrayIconOptions options, std::function<void(const TrayIconEvent&)> on_event) {
    auto icon = std::make_unique<GtkTrayIcon>(*this, std::move(on_event));
    if (auto r = icon->start(std::move(options)); !r) return std::unexpected(r.error());
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace zv::platform::gtk
