#include "platform/window_placement.hpp"

namespace zv::platform {

void WindowPlacement::state_changed(bool maximized, bool fullscreen) {
    maximized_ = maximized;
    fullscreen_ = fullscreen;
    if (!zoomed()) zoomed_move_reported_ = false;
}

void WindowPlacement::mapped(std::int64_t now_us) {
    if (placed_) return;
    placing_ = true;
    deadline_us_ = now_us + kLimitUs;
}

std::vector<WindowEvent> WindowPlacement::configured(const WindowGeometry& now) {
    std::vector<WindowEvent> events;
    if (!placed_) return events;
    if (now.position != position_) {
        position_ = now.position;
        // The window manager may take a maximized or full-screen window to the
        // monitor's corner in several steps; only the first is the move away
        // from the normal position, which is what un-maximizing returns to.
        if (!zoomed() || !zoomed_move_reported_)
            events.push_back({WindowEvent::Kind::Moved, now.position, {}});
        if (zoomed()) zoomed_move_reported_ = true;
    }
    if (now.size != size_) {
        size_ = now.size;
        events.push_back({WindowEvent::Kind::Resized, {}, now.size});
    }
    return events;
}

std::optional<std::vector<WindowEvent>> WindowPlacement::quiet(std::int64_t now_us,
                                                               const WindowGeometry& now) {
    const bool short_of_asked =
        (asked_maximized_ && !maximized_) || (asked_fullscreen_ && !fullscreen_);
    if (short_of_asked && now_us < deadline_us_) return std::nullopt;
    placing_ = false;
    placed_ = true;
    // The maximized or full-screen placement the window asked for is the
    // monitor's, never the window's normal geometry: it only becomes the
    // reference for the changes to come. Anything else is reported where it
    // is, so that a move or a maximize made while the window was being placed
    // (the user is quick, or the machine slow) is not lost.
    const bool as_asked = (maximized_ && asked_maximized_) || (fullscreen_ && asked_fullscreen_);
    if (as_asked) {
        position_ = now.position;
        size_ = now.size;
        zoomed_move_reported_ = true;
        return std::vector<WindowEvent>{};
    }
    return configured(now);
}

}  // namespace zv::platform
