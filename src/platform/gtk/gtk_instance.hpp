#pragma once
// One running shell per profile, and a clean end on the signals a session
// sends (logout, kill, Ctrl+C in a terminal).
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string_view>

namespace zv::platform::gtk {

class GtkShell;

class SingleInstance {
  public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims the profile for this process. When another shell already runs on
    // it, hands the start over to that one (or says why it cannot) and returns
    // the status this process ends with; nothing = carry on as the one shell.
    std::optional<int> claim(std::string_view identifier);

    // Called when a later start hands over to this process.
    void on_activate(std::function<void()> handler) { activate_ = std::move(handler); }

  private:
    static void on_app_activate(GApplication*, gpointer);
    GApplication* app_ = nullptr;
    int lock_fd_ = -1;
    std::function<void()> activate_;
};

// SIGTERM, SIGINT and SIGHUP end the shell the way quitting does: window state
// and cookies are saved, the exit status is 0.
void end_cleanly_on_signals(GtkShell& shell);

}  // namespace zv::platform::gtk
