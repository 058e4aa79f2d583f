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
    bool asked_maximized() const { return asked_maximized_; }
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

// -- Keeping windows on screen (all in physical pixels) --

// The work area of a monitor: what the desktop told, else the whole monitor.
ScreenArea work_area(const Monitor& m);

// The monitor a window with this outer rectangle is on: the one holding its
// centre, else the one it overlaps most, else the first. Nothing without monitors.
std::optional<Monitor> monitor_for(const std::vector<Monitor>& monitors, const ScreenArea& outer);

// The largest inner size not beyond `inner` whose window (with its `frame`)
// fits in `work`. A size of 0 stays 0 (nothing to fit); otherwise at least 1.
PhysicalSize fit_size(PhysicalSize inner, PhysicalSize frame, const ScreenArea& work);

// A window's minimum size on a work area. A minimum the work area cannot
// give (with the frame), such as a minimum in logical pixels at a large
// scale, is dropped: it would keep the window from fitting and from ever
// being made smaller. One it can give stays.
struct MinimumSize {
    std::optional<std::uint32_t> width, height;
    friend bool operator==(const MinimumSize&, const MinimumSize&) = default;
};
MinimumSize fit_minimum(MinimumSize least, PhysicalSize frame, const ScreenArea& work);

// The position nearest to `outer_at` at which an outer rectangle of
// `outer_size` lies inside `work`; one too large for it keeps its top-left
// corner in the work area.
PhysicalPosition fit_position(PhysicalPosition outer_at, PhysicalSize outer_size,
                              const ScreenArea& work);

// Where a new window of `outer_size` goes, as browsers place popups: centred
// on its opener's outer rectangle, then moved as little as needed to lie
// fully inside `work` (the opener's monitor's work area).
PhysicalPosition centred_on(const ScreenArea& opener, PhysicalSize outer_size,
                            const ScreenArea& work);

// What a window's state is for the saved state. A tiled window takes the
// size its window manager's layout gives it: it is neither maximized nor in
// its normal size. Some tiling compositors call a tiled window maximized for
// clients that cannot be told about tiling; such a window does not fill the
// work area of its monitor. A maximized window that fills it is maximized,
// whatever its edges are told.
enum class Zoom { Normal, Maximized, Tiled };
Zoom zoom_of(bool maximized, bool tiled, PhysicalSize outer_size, const ScreenArea& work);

}  // namespace zv::platform
