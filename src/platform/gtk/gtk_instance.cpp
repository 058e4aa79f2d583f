// One shell per profile (GApplication on the session bus, a lock file without
// one) and the end on session signals.
#include "platform/gtk/gtk_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/gtk/gtk_internal.hpp"
#include "platform/instance_id.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zv::platform::gtk {

namespace {

std::string application_id(std::string_view identifier) {
    const std::filesystem::path home = g_get_home_dir();
    ProfileFolders folders{g_get_user_config_dir(), g_get_user_data_dir(), home / ".config",
                           home / ".local" / "share"};
    return instance_application_id(identifier, folders);
}

std::string read_small_file(int fd) {
    char buffer[32] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

SingleInstance::~SingleInstance() {
    if (app_) g_object_unref(app_);
    if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::on_app_activate(GApplication*, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    try {
        if (self->activate_) self->activate_();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvane: showing the window for a new start: %s\n", e.what());
    } catch (...) {
    }
}

std::optional<int> SingleInstance::claim(std::string_view identifier) {
    const std::string id = application_id(identifier);
    if (g_application_id_is_valid(id.c_str())) {
        app_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(app_, "activate", G_CALLBACK(on_app_activate), this);
        GError* error = nullptr;
        if (g_application_register(app_, nullptr, &error)) {
            if (g_application_get_is_remote(app_)) {
                // The shell that runs shows its window; this start has done its job.
                g_application_activate(app_);
                if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
                    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                return 0;
            }
        } else {
            // No session bus: the lock below still keeps one shell per profile.
            g_clear_error(&error);
        }
    }

    // Also with a bus: a shell started without one holds only the lock.
    const std::filesystem::path lock =
        std::filesystem::path(g_get_user_runtime_dir()) / instance_lock_name(id);
    lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return std::nullopt;  // nowhere to decide: do not stand in the user's way
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::nullopt;
        const std::string holder = read_small_file(lock_fd_);
        std::fprintf(stderr,
                     "zorvane: Zorvane is already running with this profile%s%s%s (lock %s). "
                     "Without a session bus it cannot be asked to show its window; "
                     "switch to it instead.\n",
                     holder.empty() ? "" : " (process ", holder.c_str(), holder.empty() ? "" : ")",
                     lock.c_str());
        // Not 0: what was asked for, a window on the screen, did not happen.
        return 1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock_fd_, 0) == 0) (void)pwrite(lock_fd_, pid.data(), pid.size(), 0);
    return std::nullopt;
}

void raise_window(GtkWindowImpl& w) {
    if (!w.widget()) return;
    GtkWindow* window = GTK_WINDOW(w.widget());
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A real timestamp: window managers refuse to focus for a stale one.
    GdkWindow* gdk = gtk_widget_get_window(w.widget());
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
    gtk_widget_show(w.widget());
    gtk_window_present_with_time(window, time);
    if (w.view()) gtk_widget_grab_focus(GTK_WIDGET(w.view()));
}

void GtkShell::present_windows() {
    for (auto& [label, w] : windows_) {
        if (w->settings().opener || !w->widget()) continue;  // popups come with their opener
        raise_window(*w);
    }
}

void end_cleanly_on_signals(GtkShell& shell) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                try {
                    static_cast<GtkShell*>(data)->request_exit(0);
                } catch (...) {
                    std::_Exit(1);
                }
                return G_SOURCE_CONTINUE;
            },
            &shell);
    }
}

}  // namespace zv::platform::gtk
