#pragma once
// Keeps every window's size, position and state across runs: a cache from
// window label to SavedWindowState, filled from the window-state file at start,
// kept current from window events, applied when a window is created and
// written back at the save triggers (main window close request, exit request,
// exit).
//
// Wiring: call load() once before the first window exists; route every window's
// ready hook to on_window_ready() and every window event to on_window_event();
// call save_all() at each save trigger and ignore its result.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"
#include "platform/window_placement.hpp"
#include "state/saved_window_state.hpp"
#include "state/window_state_file.hpp"
#include "support/error.hpp"

namespace zv::state {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Held for the whole of a restore. Move and resize handlers only look whether
// it is held: the moves and resizes a restore itself causes must not reach the
// cache. (A std::mutex cannot serve: the events arrive on the restoring thread,
// where try_lock on a mutex it owns is undefined.)
class RestoreLock {
  public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) held_.wait(true);
    }
    void unlock() {
        held_.store(false, std::memory_order_release);
        held_.notify_one();
    }
    bool is_held() const { return held_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> held_{false};
};

class WindowStateService {
  public:
    // The file lives at shell.config_dir(identifier) / file_name.
    WindowStateService(platform::Shell& shell, std::string identifier,
                       std::string file_name = std::string(kWindowStateFileName),
                       StateFlags flags = StateFlags::all());

    // Replaces the cache with the file's content; a missing, unreadable or
    // invalid file leaves the cache empty. Nothing is reported.
    void load();

    // A window was built (web view attached), before it is shown: restores its
    // saved state and makes sure the cache has an entry for its label.
    void on_window_ready(platform::Window& window);

    // Every event of every window.
    void on_window_event(platform::Window& window, const platform::WindowEvent& event);

    // Refreshes the entries of open windows from the live windows and writes
    // the whole cache over the file. The cache is kept whatever happens.
    Result<void> save_all(StateFlags flags = StateFlags::all());

    // Applies the saved state of the window's label, or records the window's
    // current state when there is none.
    void restore(platform::Window& window, StateFlags flags);
    // The same by label, for a command: "Couldn't find window with label: {}",
    // "Invalid state flags bits: {}".
    Result<void> restore_window(std::string_view label, std::uint32_t flag_bits);

    const std::string& file_name() const { return file_name_; }
    Result<std::filesystem::path> file_path() const;

    std::optional<SavedWindowState> saved_state(std::string_view label) const;
    WindowStateMap snapshot() const;

  private:
    void update_from_live(const platform::Window& window, SavedWindowState& entry,
                          StateFlags flags) const;
    // Returns the inner size the window was given (the saved one, fitted).
    platform::PhysicalSize apply(platform::Window& window, const SavedWindowState& saved,
                                 StateFlags flags) const;
    SavedWindowState current_state(const platform::Window& window, StateFlags flags) const;
    // The monitor the window is on (the first one where positions are not told).
    std::optional<platform::Monitor> monitor_of(const platform::Window& window) const;
    // Whether the window is in its normal size, maximized or tiled.
    platform::Zoom zoom_of(const platform::Window& window) const;
    // `size` fitted into the window's monitor's work area.
    platform::PhysicalSize fitted(const platform::Window& window,
                                  platform::PhysicalSize size) const;

    platform::Shell& shell_;
    const std::string identifier_;
    const std::string file_name_;
    const StateFlags flags_;

    // The window system carries a restore out after restore() has returned: its
    // moves and resizes come later, through the loop. A window stays settling
    // until a task posted at the end of its restore has run, after them.
    void settle_through_loop(const std::string& label);
    bool is_settling(const std::string& label) const;

    RestoreLock restore_lock_;
    mutable std::mutex cache_mutex_;  // taken after restore_lock_ when both are held
    WindowStateMap cache_;
    std::map<std::string, int, std::less<>> settling_;  // under cache_mutex_
};

}  // namespace zv::state
