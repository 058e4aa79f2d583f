// The window family: what a local page may ask about its window, the other
// windows and the desktop around them.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "bridge/args.hpp"
#include "families/families.hpp"

namespace zv::families {

namespace {

using namespace bridge;
using nlohmann::json;

using WindowQuery = std::function<json(const CommandContext&, platform::Window&, const Payload&)>;

// Makes a command out of a function that reads one window: it resolves the window the arguments
// name, answers with the error if there is none, and otherwise wraps the result as JSON. A query
// has no way to report failure, so commands that can fail write their own handler.
CommandHandler window_query(WindowQuery query) {
    return [query = std::move(query)](CommandContext ctx, Payload args, Reply reply) {
        auto w = target_window(ctx, args);
        if (!w) return reply(std::unexpected(w.error()));
        reply.ok(Answer::json(query(ctx, **w, args)));
    };
}

// The name is null for every monitor, so pages have to tell monitors apart by position and size.
json monitor_json(const platform::Monitor& m) {
    return {{"name", nullptr},
            {"position", {{"x", m.x}, {"y", m.y}}},
            {"size", {{"width", m.width}, {"height", m.height}}},
            {"scaleFactor", m.scale_factor}};
}

// The left and top edges belong to the monitor, the right and bottom ones do not. A monitor at x 0
// with width 1920 holds 0 to 1919, and 1920 falls to a neighbour starting there. The sums are
// 64-bit so that a large offset plus a size cannot overflow.
bool contains(const platform::Monitor& m, std::int64_t x, std::int64_t y) {
    return x >= m.x && y >= m.y && x < std::int64_t{m.x} + m.width &&
           y < std::int64_t{m.y} + m.height;
}

// Where monitors overlap, as mirrored ones do, the first in the list wins. A point outside all of
// them gives null.
json monitor_at(const std::vector<platform::Monitor>& monitors, std::int64_t x, std::int64_t y) {
    for (const auto& m : monitors)
        if (contains(m, x, y)) return monitor_json(m);
    return nullptr;
}

// The X11 window id as the desktop's own tools (xprop, xwininfo, xdotool)
// print it; the label where the display server has no such number.
std::string scene_identifier(const platform::Window& w) {
    const auto id = w.native_id();
    if (!id) return w.label();
    // Room for the longest result: "0x", 16 hex digits and the ending NUL take 19 bytes. An id of
    // 255 prints as "0xff".
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(*id));
    return text;
}

}  // namespace

// Builds the table of window commands. Those made with window_query act on the window named in the
// arguments; the rest need no window, can fail in their own way, or act on the calling window
// alone.
bridge::Family window_family() {
    using W = platform::Window;
    using C = const CommandContext&;
    using P = const Payload&;
    Family f;
    f["title"] = window_query([](C, W& w, P) { return json(w.title()); });
    f["inner_size"] = window_query([](C, W& w, P) { return size_json(w.inner_size()); });
    // The window interface reports the content size; decorations are the
    // window manager's and not measured here.
    f["outer_size"] = window_query([](C, W& w, P) { return size_json(w.inner_size()); });
    f["outer_position"] =
        window_query([](C, W& w, P) { return position_json(w.outer_position()); });
    f["is_maximized"] = window_query([](C, W& w, P) { return json(w.is_maximized()); });
    f["is_minimized"] = window_query([](C, W& w, P) { return json(w.is_minimized()); });
    f["is_visible"] = window_query([](C, W& w, P) { return json(w.is_visible()); });
    f["is_decorated"] = window_query([](C, W& w, P) { return json(w.is_decorated()); });
    f["is_fullscreen"] = window_query([](C, W& w, P) { return json(w.is_fullscreen()); });
    f["is_focused"] = window_query([](C, W& w, P) { return json(w.is_focused()); });
    f["inner_position"] =
        window_query([](C, W& w, P) { return position_json(w.inner_position()); });
    f["is_always_on_top"] = window_query([](C, W& w, P) { return json(w.flags().always_on_top); });
    f["is_closable"] = window_query([](C, W& w, P) { return json(w.flags().closable); });
    f["is_enabled"] = window_query([](C, W& w, P) { return json(w.flags().enabled); });
    f["is_maximizable"] = window_query([](C, W& w, P) { return json(w.flags().maximizable); });
    f["is_minimizable"] = window_query([](C, W& w, P) { return json(w.flags().minimizable); });
    f["is_resizable"] = window_query([](C, W& w, P) { return json(w.flags().resizable); });
    // One desktop setting for every window; the label still has to name one.
    f["theme"] = window_query([](C ctx, W&, P) { return json(theme_name(ctx.shell.theme())); });
    // The same for the whole program, but as with the theme the window is still resolved first.
    f["activity_name"] = window_query([](C ctx, W&, P) { return json(ctx.shell.program_class()); });
    f["scene_identifier"] = window_query([](C, W& w, P) { return json(scene_identifier(w)); });
    f["get_all_windows"] = [](CommandContext ctx, Payload, Reply reply) {
        reply.ok(Answer::json(json(ctx.shell.window_labels())));
    };
    // Written out because the shell may be unable to tell the position, and that error has to
    // reach the page.
    f["cursor_position"] = [](CommandContext ctx, Payload, Reply reply) {
        auto at = ctx.shell.cursor_position();
        if (!at) return reply.error(at.error().message);
        reply.ok(Answer::json(position_json(*at)));
    };
    f["scale_factor"] = window_query([](C, W& w, P) { return json(w.scale_factor()); });
    f["available_monitors"] = window_query([](C ctx, W&, P) {
        // Starts as an explicit array so that a desktop without monitors answers [] and not null.
        json list = json::array();
        for (const auto& m : ctx.shell.monitors()) list.push_back(monitor_json(m));
        return list;
    });
    // The first monitor in the shell's list counts as the primary one; an empty list gives null.
    f["primary_monitor"] = window_query([](C ctx, W&, P) {
        auto monitors = ctx.shell.monitors();
        return monitors.empty() ? json(nullptr) : monitor_json(monitors.front());
    });
    // Picks the monitor under the window's centre, taken as the outer position plus half the
    // content size. A window at x 1800 with width 800 has its centre at 2200, so it belongs to a
    // monitor starting at 1920 although its left edge is on the one before. A centre off every
    // monitor gives null.
    f["current_monitor"] = window_query([](C ctx, W& w, P) {
        const auto p = w.outer_position();
        const auto s = w.inner_size();
        return monitor_at(ctx.shell.monitors(), std::int64_t{p.x} + s.width / 2,
                          std::int64_t{p.y} + s.height / 2);
    });
    f["monitor_from_point"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto x = required_arg(args, ctx.command, "x");
        if (!x) return reply(std::unexpected(x.error()));
        auto y = required_arg(args, ctx.command, "y");
        if (!y) return reply(std::unexpected(y.error()));
        if (!(*x)->is_number() || !(*y)->is_number())
            return reply(std::unexpected(invalid_args(ctx.command, "x", "expected numbers")));
        // Fractions are cut toward zero before the lookup, so 1919.9 counts as 1919 and still lies
        // on a monitor 1920 wide.
        reply.ok(Answer::json(monitor_at(ctx.shell.monitors(),
                                         static_cast<std::int64_t>((*x)->get<double>()),
                                         static_cast<std::int64_t>((*y)->get<double>()))));
    };
    // Only the calling window can be dragged or maximized from its page.
    f["start_dragging"] = [](CommandContext ctx, Payload, Reply reply) {
        auto* w = ctx.shell.find_window(ctx.window_label);
        if (!w) return reply.error("window not found");
        w->start_dragging();
        reply.ok(Answer::null());
    };
    f["internal_toggle_maximize"] = [](CommandContext ctx, Payload, Reply reply) {
        auto* w = ctx.shell.find_window(ctx.window_label);
        if (!w) return reply.error("window not found");
        // Toggles from the state read at this moment, so the page need not know whether the window
        // is maximized.
        w->set_maximized(!w->is_maximized());
        reply.ok(Answer::null());
    };
    return f;
}

}  // namespace zv::families
