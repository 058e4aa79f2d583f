/*
 * Keeps a cache of window geometry and flags by label: filled from the state file, applied to
 * windows, written back. load replaces the whole cache, so it belongs before the first
 * on_window_ready, which restores a window and gives it an entry. Move and resize events then
 * update that entry, except while a restore runs or the window is settling; a close request and
 * save_all read the live window instead. cache_mutex_ guards the cache and the settling counts,
 * restore_lock_ marks a running restore.
 */
#include "state/window_state_service.hpp"

#include <system_error>

#include "platform/window_placement.hpp"
#include "support/atomic_file.hpp"
#include "support/bounded_file.hpp"
#include "support/utf8_path.hpp"

namespace zv::state {

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Window;
using platform::WindowEvent;
using platform::Zoom;

// Far more than any real set of windows needs; a bigger file is not ours.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    // Never blocks on a FIFO or device in the file's place; reads only a regular file.
    auto bytes = support::read_regular_file(path, kMaxFileSize);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The right and bottom edges are exclusive: a monitor at x 0 with width 1920 holds px 1919 but not
// 1920. The sums are 64-bit so that they cannot overflow.
bool on_monitor(std::int64_t px, std::int64_t py, const Monitor& m) {
    return m.x <= px && px < std::int64_t{m.x} + m.width && m.y <= py &&
           py < std::int64_t{m.y} + m.height;
}

// Whether any corner of the saved rectangle lies on a current monitor; a
// window saved on a monitor that is gone stays where the system put it.
bool on_some_monitor(const SavedWindowState& s, const std::vector<Monitor>& monitors) {
    // Widened before adding, so that a corner near the 32-bit limits cannot wrap round onto a
    // monitor.
    const std::int64_t left = s.x, top = s.y;
    const std::int64_t right = left + s.width, bottom = top + s.height;
    for (const auto& m : monitors) {
        if (on_monitor(left, top, m) || on_monitor(right, top, m) || on_monitor(left, bottom, m) ||
            on_monitor(right, bottom, m)) {
            return true;
        }
    }
    return false;
}

PhysicalSize outer_size_of(PhysicalSize inner, PhysicalSize frame) {
    return {inner.width + frame.width, inner.height + frame.height};
}

}  // namespace

// Asks the window itself first. Where positions are not reported, its rectangle cannot pick a
// monitor, so the first listed one is used. Empty only without monitors.
std::optional<Monitor> WindowStateService::monitor_of(const Window& window) const {
    if (auto m = window.monitor()) return m;
    const auto monitors = shell_.monitors();
    if (!shell_.reports_positions()) {
        if (monitors.empty()) return std::nullopt;
        return monitors.front();
    }
    const PhysicalPosition at = window.outer_position();
    const PhysicalSize outer = outer_size_of(window.inner_size(), window.frame_size());
    return platform::monitor_for(monitors, {at.x, at.y, outer.width, outer.height});
}

// With a 1920x1080 work area, a window called maximized at 960x1080 counts as tiled, since 9600 is
// below 17280. Without a monitor, the empty area lets the maximized flag count as it stands.
Zoom WindowStateService::zoom_of(const Window& window) const {
    const bool maximized = window.is_maximized(), tiled = window.is_tiled();
    if (!maximized && !tiled) return Zoom::Normal;
    const auto m = monitor_of(window);
    return platform::zoom_of(maximized, tiled,
                             outer_size_of(window.inner_size(), window.frame_size()),
                             m ? platform::work_area(*m) : platform::ScreenArea{});
}

// With a 1920x1040 work area and a frame adding 0x40, an inner size of 2000x1100 becomes
// 1920x1000. Without a monitor the size passes unchanged.
PhysicalSize WindowStateService::fitted(const Window& window, PhysicalSize size) const {
    const auto m = monitor_of(window);
    if (!m) return size;
    return platform::fit_size(size, window.frame_size(), platform::work_area(*m));
}

WindowStateService::WindowStateService(platform::Shell& shell, std::string identifier,
                                       std::string file_name, StateFlags flags)
    : shell_(shell),
      identifier_(std::move(identifier)),
      file_name_(std::move(file_name)),
      flags_(flags) {}

Result<std::filesystem::path> WindowStateService::file_path() const {
    auto folder = shell_.config_dir(identifier_);
    if (!folder) return std::unexpected(folder.error());
    return *folder / support::path_from_utf8(file_name_);
}

// Any failure on the way leaves the cache empty instead of raising an error. Reading and parsing
// come before the lock, which covers only the swap.
void WindowStateService::load() {
    WindowStateMap loaded;
    if (auto path = file_path()) {
        if (auto text = read_small_file(*path)) {
            if (auto parsed = parse_window_state_file(*text)) loaded = std::move(*parsed);
        }
    }
    std::lock_guard lock(cache_mutex_);
    cache_ = std::move(loaded);
}

// The lock comes after restore, which takes it itself. try_emplace only fills a gap, so an entry
// that restore used or wrote is kept.
void WindowStateService::on_window_ready(Window& window) {
    restore(window, flags_);
    std::lock_guard lock(cache_mutex_);
    cache_.try_emplace(window.label(), kDefaultWindowState);
}

void WindowStateService::on_window_event(Window& window, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::Moved: {
            // Restoring moves the window too, and such moves must not be taken for the user's:
            // restore_lock_ covers those during apply, is_settling those that arrive through the
            // loop afterwards.
            if (!flags_.has(StateFlags::Position) || restore_lock_.is_held()) return;
            // Where no position is told, the one reported is no place at all.
            if (!shell_.reports_positions()) return;
            if (is_settling(window.label())) return;
            if (window.is_minimized()) return;  // a minimized window reports a parking spot
            // The layout's place, not the window's.
            if (window.is_tiled() && !window.is_maximized()) return;
            std::lock_guard lock(cache_mutex_);
            auto it = cache_.find(window.label());
            if (it == cache_.end()) return;
            // Shifts the old place into prev: a window at 100,50 that is maximized to 0,0 ends
            // with x,y 0,0 and prev 100,50, which apply uses for a maximized record. A second
            // reported step would overwrite that.
            it->second.prev_x = it->second.x;
            it->second.prev_y = it->second.y;
            it->second.x = event.position.x;
            it->second.y = event.position.y;
            return;
        }
        case WindowEvent::Kind::Resized: {
            if (!flags_.has(StateFlags::Size) || restore_lock_.is_held()) return;
            if (is_settling(window.label())) return;
            // The normal size survives maximizing, tiling and minimizing; an
            // empty size (reported while a window is being torn down) is never
            // one to restore, and none is kept larger than the screen.
            if (window.is_minimized() || zoom_of(window) != Zoom::Normal) return;
            if (event.size.width == 0 || event.size.height == 0) return;
            const PhysicalSize size = fitted(window, event.size);
            std::lock_guard lock(cache_mutex_);
            auto it = cache_.find(window.label());
            if (it == cache_.end()) return;
            it->second.width = size.width;
            it->second.height = size.height;
            return;
        }
        case WindowEvent::Kind::CloseRequested: {
            // The entry is refreshed while the window can still be asked. Once find_window no
            // longer knows the label, save_all writes the entry as it was left.
            std::lock_guard lock(cache_mutex_);
            auto it = cache_.find(window.label());
            if (it != cache_.end()) update_from_live(window, it->second, flags_);
            return;
        }
        default:
            return;
    }
}

// The entry lives in cache_, so both callers hold cache_mutex_. Fields whose flag is not set keep
// their earlier values, so a save with fewer flags does not erase the rest.
void WindowStateService::update_from_live(const Window& window, SavedWindowState& entry,
                                          StateFlags flags) const {
    const bool geometry = flags.has(StateFlags::Size) || flags.has(StateFlags::Position);
    const Zoom zoom = geometry || flags.has(StateFlags::Maximized) ? zoom_of(window) : Zoom::Normal;
    const bool minimized = geometry && window.is_minimized();

    if (flags.has(StateFlags::Maximized)) entry.maximized = zoom == Zoom::Maximized;
    if (flags.has(StateFlags::Fullscreen)) entry.fullscreen = window.is_fullscreen();
    if (flags.has(StateFlags::Decorations)) entry.decorated = window.is_decorated();
    if (flags.has(StateFlags::Visible)) entry.visible = window.is_visible();
    if (zoom != Zoom::Normal || minimized) return;  // keep the normal geometry behind it
    if (flags.has(StateFlags::Size)) {
        const PhysicalSize size = fitted(window, window.inner_size());
        if (size.width > 0 && size.height > 0) {
            entry.width = size.width;
            entry.height = size.height;
        }
    }
    // Where no position is told, the one saved earlier (or none) stays.
    if (flags.has(StateFlags::Position) && shell_.reports_positions()) {
        const PhysicalPosition position = window.outer_position();
        entry.x = position.x;
        entry.y = position.y;
    }
}

Result<void> WindowStateService::save_all(StateFlags flags) {
    auto path = file_path();
    if (!path) return std::unexpected(path.error());

    // Held until the file is written, so entries cannot change between refresh and serializing,
    // and two saves cannot overlap. Entries without a live window are written as last known.
    std::lock_guard lock(cache_mutex_);
    for (auto& [label, entry] : cache_) {
        if (const Window* window = shell_.find_window(label))
            update_from_live(*window, entry, flags);
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec)
        return fail("cannot create " + support::utf8_from_path(path->parent_path()) + ": " +
                    ec.message());
    // Serialized in full before the file is touched, so a refused label leaves the earlier file in
    // place. The write then replaces it in one step, with access for the owner only.
    auto text = serialize_window_state_file(cache_);
    if (!text) return std::unexpected(text.error());
    return support::write_file_atomic(*path, *text, {.mode = 0600});
}

// Builds a record from scratch, where flags not asked for leave the defaults. Size alone for an
// 800x600 window gives 800x600 at 0,0, not maximized, visible and decorated.
SavedWindowState WindowStateService::current_state(const Window& window, StateFlags flags) const {
    SavedWindowState s = kDefaultWindowState;
    if (flags.has(StateFlags::Size)) {
        const PhysicalSize size = fitted(window, window.inner_size());
        s.width = size.width;
        s.height = size.height;
    }
    if (flags.has(StateFlags::Position)) {
        // Until the window moves, where it stands is also where it goes back to.
        // A display server that tells no position leaves it unknown.
        const PhysicalPosition position =
            shell_.reports_positions() ? window.outer_position()
                                       : PhysicalPosition{kUnknownPosition, kUnknownPosition};
        s.x = s.prev_x = position.x;
        s.y = s.prev_y = position.y;
    }
    if (flags.has(StateFlags::Maximized)) s.maximized = zoom_of(window) == Zoom::Maximized;
    if (flags.has(StateFlags::Visible)) s.visible = window.is_visible();
    if (flags.has(StateFlags::Decorations)) s.decorated = window.is_decorated();
    if (flags.has(StateFlags::Fullscreen)) s.fullscreen = window.is_fullscreen();
    return s;
}

// The order matters: decorations before the frame is measured, size and position before maximizing
// so that the normal geometry lies beneath, showing last. The returned size tells restore whether
// fitting changed it.
PhysicalSize WindowStateService::apply(Window& window, const SavedWindowState& saved,
                                       StateFlags flags) const {
    if (flags.has(StateFlags::Decorations)) window.set_decorations(saved.decorated);
    const auto monitors = shell_.monitors();
    const bool placed = flags.has(StateFlags::Position) && shell_.reports_positions() &&
                        on_some_monitor(saved, monitors);
    // A maximized window is placed where it stood before it was maximized, so
    // that un-maximizing brings it back there.
    const PhysicalPosition at = saved.maximized ? PhysicalPosition{saved.prev_x, saved.prev_y}
                                                : PhysicalPosition{saved.x, saved.y};
    // The saved geometry is fitted into the work area of the monitor it goes
    // to: a smaller monitor or a larger scale since it was saved must not
    // leave the window larger than the screen or partly off it.
    const PhysicalSize frame = window.frame_size();
    std::optional<Monitor> target =
        placed ? platform::monitor_for(
                     monitors, {at.x, at.y, saved.width + frame.width, saved.height + frame.height})
               : monitor_of(window);
    PhysicalSize size{saved.width, saved.height};
    if (target) size = platform::fit_size(size, frame, platform::work_area(*target));
    if (placed) {
        // With a 1920x1040 work area at 0,0 and a frame adding 0x40, an 800x600 window saved at
        // 1500,600 goes to 1120,400, the nearest place where its 800x640 outer rectangle fits.
        window.set_outer_position(target ? platform::fit_position(at, outer_size_of(size, frame),
                                                                  platform::work_area(*target))
                                         : at);
    }
    if (flags.has(StateFlags::Size) && size.width > 0 && size.height > 0) {
        window.set_inner_size(size);
    }
    if (flags.has(StateFlags::Maximized) && saved.maximized) window.set_maximized(true);
    if (flags.has(StateFlags::Fullscreen)) window.set_fullscreen(saved.fullscreen);
    if (flags.has(StateFlags::Visible) && saved.visible) window.show_and_focus();
    return size;
}

void WindowStateService::restore(Window& window, StateFlags flags) {
    // Held for the whole restore so that on_window_event drops the moves and sizes it causes.
    // cache_mutex_ is not held across apply, since events raised meanwhile may need it.
    std::lock_guard restoring(restore_lock_);
    std::optional<SavedWindowState> saved;
    {
        std::lock_guard lock(cache_mutex_);
        if (auto it = cache_.find(window.label()); it != cache_.end()) saved = it->second;
    }
    if (saved && !is_default(*saved)) {
        const PhysicalSize size = apply(window, *saved, flags);
        // A saved size too large for this screen is not kept: the window's
        // normal size is now the one it was given.
        if (flags.has(StateFlags::Size) && size != PhysicalSize{saved->width, saved->height}) {
            std::lock_guard lock(cache_mutex_);
            if (auto it = cache_.find(window.label()); it != cache_.end()) {
                it->second.width = size.width;
                it->second.height = size.height;
            }
        }
        settle_through_loop(window.label());
        return;
    }
    // Without a usable record the window's present state becomes its entry. No geometry is
    // applied, so there is nothing to settle.
    const SavedWindowState current = current_state(window, flags);
    {
        std::lock_guard lock(cache_mutex_);
        cache_.insert_or_assign(window.label(), current);
    }
    if (flags.has(StateFlags::Visible)) window.show_and_focus();
}

void WindowStateService::settle_through_loop(const std::string& label) {
    {
        std::lock_guard lock(cache_mutex_);
        // A count, not a flag: two restores before the loop runs make it 2, the first task lowers
        // it to 1 and the second ends the settling.
        ++settling_[label];
    }
    // The lock is released before posting, as the task takes it. The task holds this, so the
    // service must still exist when the loop runs it.
    const bool posted = shell_.post([this, label] {
        std::lock_guard lock(cache_mutex_);
        if (auto it = settling_.find(label); it != settling_.end() && --it->second == 0)
            settling_.erase(it);
    });
    // A refused task would never lower the count, and the window's moves and sizes would be
    // ignored for good, so it is undone here.
    if (!posted) {
        std::lock_guard lock(cache_mutex_);
        if (--settling_[label] == 0) settling_.erase(label);
    }
}

bool WindowStateService::is_settling(const std::string& label) const {
    std::lock_guard lock(cache_mutex_);
    return settling_.contains(label);
}

// Uses the caller's flags, not flags_. Bits 3 restore size and position; 64 is refused before a
// window is looked up.
Result<void> WindowStateService::restore_window(std::string_view label, std::uint32_t flag_bits) {
    auto flags = StateFlags::from_bits(flag_bits);
    if (!flags) return std::unexpected(flags.error());
    Window* window = shell_.find_window(label);
    if (!window) return fail("Couldn't find window with label: " + std::string(label));
    restore(*window, *flags);
    return {};
}

std::optional<SavedWindowState> WindowStateService::saved_state(std::string_view label) const {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(label);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

// Returns a copy, so the caller can walk it without the lock while events go on changing the
// cache.
WindowStateMap WindowStateService::snapshot() const {
    std::lock_guard lock(cache_mutex_);
    return cache_;
}

}  // namespace zv::state
