#include "platform/window_placement.hpp"

#include <algorithm>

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

namespace {

std::int64_t right_of(const ScreenArea& a) { return std::int64_t{a.x} + a.width; }
std::int64_t bottom_of(const ScreenArea& a) { return std::int64_t{a.y} + a.height; }

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// One axis of fit_position: the start nearest to `at` that keeps `length`
// inside [lo, lo + room), or `lo` when it cannot.
std::int32_t fit_axis(std::int64_t at, std::int64_t length, std::int64_t lo, std::int64_t room) {
    if (length >= room) return static_cast<std::int32_t>(lo);
    return static_cast<std::int32_t>(std::clamp(at, lo, lo + room - length));
}

std::uint32_t fit_length(std::uint32_t want, std::uint32_t frame, std::uint32_t room) {
    if (want == 0) return 0;
    const std::uint32_t most = room > frame ? room - frame : 1;
    return std::max<std::uint32_t>(1, std::min(want, most));
}

}  // namespace

ScreenArea work_area(const Monitor& m) {
    if (m.work.width > 0 && m.work.height > 0) return m.work;
    return {m.x, m.y, m.width, m.height};
}

std::optional<Monitor> monitor_for(const std::vector<Monitor>& monitors, const ScreenArea& outer) {
    if (monitors.empty()) return std::nullopt;
    const std::int64_t cx = outer.x + std::int64_t{outer.width} / 2;
    const std::int64_t cy = outer.y + std::int64_t{outer.height} / 2;
    for (const auto& m : monitors) {
        const ScreenArea area{m.x, m.y, m.width, m.height};
        if (area.x <= cx && cx < right_of(area) && area.y <= cy && cy < bottom_of(area)) return m;
    }
    const Monitor* best = &monitors.front();
    std::int64_t best_overlap = 0;
    for (const auto& m : monitors) {
        const ScreenArea area{m.x, m.y, m.width, m.height};
        const std::int64_t o = overlap(outer.x, right_of(outer), area.x, right_of(area)) *
                               overlap(outer.y, bottom_of(outer), area.y, bottom_of(area));
        if (o > best_overlap) {
            best_overlap = o;
            best = &m;
        }
    }
    return *best;
}

PhysicalSize fit_size(PhysicalSize inner, PhysicalSize frame, const ScreenArea& work) {
    return {fit_length(inner.width, frame.width, work.width),
            fit_length(inner.height, frame.height, work.height)};
}

MinimumSize fit_minimum(MinimumSize least, PhysicalSize frame, const ScreenArea& work) {
    auto keep = [](std::optional<std::uint32_t> v, std::uint32_t f, std::uint32_t room) {
        return v && std::uint64_t{*v} + f <= room ? v : std::nullopt;
    };
    return {keep(least.width, frame.width, work.width),
            keep(least.height, frame.height, work.height)};
}

PhysicalPosition fit_position(PhysicalPosition outer_at, PhysicalSize outer_size,
                              const ScreenArea& work) {
    return {fit_axis(outer_at.x, outer_size.width, work.x, work.width),
            fit_axis(outer_at.y, outer_size.height, work.y, work.height)};
}

PhysicalPosition centred_on(const ScreenArea& opener, PhysicalSize outer_size,
                            const ScreenArea& work) {
    const std::int64_t x = opener.x + (std::int64_t{opener.width} - outer_size.width) / 2;
    const std::int64_t y = opener.y + (std::int64_t{opener.height} - outer_size.height) / 2;
    return {fit_axis(x, outer_size.width, work.x, work.width),
            fit_axis(y, outer_size.height, work.y, work.height)};
}

Zoom zoom_of(bool maximized, bool tiled, PhysicalSize outer_size, const ScreenArea& work) {
    if (!maximized) return tiled ? Zoom::Tiled : Zoom::Normal;
    // A maximized window fills its work area (some window managers also tell
    // its edges tiled); a frame's border or a title bar the size leaves out
    // is well within a tenth of it, half a screen is not.
    if (work.width == 0 || work.height == 0) return Zoom::Maximized;
    const bool fills = std::uint64_t{outer_size.width} * 10 >= std::uint64_t{work.width} * 9 &&
                       std::uint64_t{outer_size.height} * 10 >= std::uint64_t{work.height} * 9;
    return fills ? Zoom::Maximized : Zoom::Tiled;
}

}  // namespace zv::platform
