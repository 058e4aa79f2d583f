#pragma once
// Turns the window manager's notices about one window (mapped, configured,
// state changed, quiet for a while) into the Moved and Resized events the
// window state is kept from. Free of GTK types so it can be tested headless.
//
// A newly mapped window is placed by the window manager in several configure
// steps; none of them is the user's, so nothing is reported until the steps
// have stopped (the caller's quiet timer) and the window has reached the
// maximized or full-screen state it asked for. From then on, geometry changes
// are reported, except the later steps of a maximize: the move away from the
// normal position is the one that counts.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/shell.hpp"

namespace zv::platform {

struct WindowGeometry {
    PhysicalPosition position;  // outer
    PhysicalSize size;          // inner
};

class WindowPlacement {
  public:
    // No configure step for this long: the window manager is done placing.
    static constexpr unsigned kQuietMs = 300;
    // A window manager that never grants the state asked for must not keep the
    // window unplaced for good.
    static constexpr std::int64_t kLimitUs = 5'000'000;

    // The state the window is asked to be in; what it asks before it is
    // mapped decides what its placement looks like.
    void ask_maximized(bool on) { asked_maximized_ = on; }
    void ask_fullscreen(bool on) { asked_fullscreen_ = on; }

    void state_changed(bool maximized, bool fullscreen);
    bool zoomed() const { return maximized_ || fullscreen_; }

    // The window was mapped at `now_us` (monotonic); the caller starts its
    // quiet timer. A window mapped again (shown after hiding) is placed already.
    void mapped(std::int64_t now_us);
    bool placed() const { return placed_; }
    // Whether the quiet timer is running.
    bool placing() const { return placing_; }

    // A configure notice, with the window's geometry now. Before the window is
    // placed this reports nothing and the caller restarts its quiet timer.
    std::vector<WindowEvent> configured(const WindowGeometry& now);

    // The quiet timer ran out. nullopt: the window is not placed yet, start the
    // timer again. Otherwise the window is placed and the events are reported.
    std::optional<std::vector<WindowEvent>> quiet(std::int64_t now_us, const WindowGeometry& now);

  private:
    bool asked_maximized_ = false, asked_fullscreen_ = false;
    bool maximized_ = false, fullscreen_ = false;
    bool placing_ = false, placed_ = false;
    std::int64_t deadline_us_ = 0;
    // Last reported (or taken as the reference) geometry.
    std::optional<PhysicalPosition> position_;
    std::optional<PhysicalSize> size_;
    bool zoomed_move_reported_ = false;  // since the window became maximized or full screen
};

}  // namespace zv::platform
