#include "bridge/families.hpp"

#include "bridge/args.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace zv::bridge {

namespace {

using nlohmann::json;

CommandHandler constant(json value) {
    return [value = std::move(value)](CommandContext, Payload, Reply reply) {
        reply.ok(Answer::json(value));
    };
}

Result<std::string> event_arg(const Payload& args, const CommandContext& ctx) {
    auto name = string_arg(args, ctx, "event");
    if (!name) return name;
    if (!is_valid_event_name(*name))
        return std::unexpected(invalid_args(
            ctx.command, "event",
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"));
    return name;
}

// A target is a label text, or {"kind": ..., "label": ...}; kinds "Any" and
// "App" (or no label) address every listener.
Result<EventTarget> target_arg(const Payload& args, const CommandContext& ctx, bool required) {
    const json* v = optional_arg(args, "target");
    if (!v) {
        if (required) return std::unexpected(missing_key(ctx.command, "target"));
        return EventTarget{};
    }
    if (v->is_string()) return EventTarget{v->get<std::string>()};
    if (v->is_object()) {
        auto kind = v->find("kind");
        if (kind == v->end() || !kind->is_string())
            return std::unexpected(invalid_args(ctx.command, "target", "missing target kind"));
        const auto k = kind->get<std::string>();
        if (k == "Any" || k == "App") return EventTarget{};
        if (k == "AnyLabel" || k == "Window" || k == "Webview" || k == "WebviewWindow") {
            auto label = v->find("label");
            if (label == v->end() || !label->is_string())
                return std::unexpected(invalid_args(ctx.command, "target", "missing target label"));
            return EventTarget{label->get<std::string>()};
        }
        return std::unexpected(invalid_args(ctx.command, "target", "unknown target kind " + k));
    }
    return std::unexpected(
        invalid_args(ctx.command, "target", "expected a label or a target object"));
}

std::string payload_text(const Payload& args) {
    const json* p = optional_arg(args, "payload");
    return p ? p->dump(-1, ' ', false, json::error_handler_t::replace) : "null";
}

// Window commands act on the calling window, or on the one named by "label".
platform::Window* target_window(const CommandContext& ctx, const Payload& args) {
    const json* label = optional_arg(args, "label");
    const std::string name =
        label && label->is_string() ? label->get<std::string>() : ctx.window_label;
    return ctx.shell.find_window(name);
}

using WindowQuery = std::function<json(const CommandContext&, platform::Window&, const Payload&)>;

CommandHandler window_query(WindowQuery query) {
    return [query = std::move(query)](CommandContext ctx, Payload args, Reply reply) {
        auto* w = target_window(ctx, args);
        if (!w) return reply.error("window not found");
        reply.ok(Answer::json(query(ctx, *w, args)));
    };
}

json size_json(platform::PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(platform::PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

json monitor_json(const platform::Monitor& m) {
    return {{"name", nullptr},
            {"position", {{"x", m.x}, {"y", m.y}}},
            {"size", {{"width", m.width}, {"height", m.height}}},
            {"scaleFactor", m.scale_factor}};
}

bool contains(const platform::Monitor& m, std::int64_t x, std::int64_t y) {
    return x >= m.x && y >= m.y && x < std::int64_t{m.x} + m.width &&
           y < std::int64_t{m.y} + m.height;
}

json monitor_at(const std::vector<platform::Monitor>& monitors, std::int64_t x, std::int64_t y) {
    for (const auto& m : monitors)
        if (contains(m, x, y)) return monitor_json(m);
    return nullptr;
}

std::optional<std::string> scope_pattern(const json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_object()) {
        auto u = entry.find("url");
        if (u != entry.end() && u->is_string()) return u->get<std::string>();
    }
    return std::nullopt;
}

bool any_matches(const std::vector<json>& entries, std::string_view url) {
    for (const auto& e : entries) {
        auto pattern = scope_pattern(e);
        if (!pattern) continue;
        auto compiled = url::UrlPattern::create(*pattern);
        if (compiled && compiled->test(url)) return true;
    }
    return false;
}

}  // namespace

bool url_in_scope(const CallScope& scope, std::string_view url) {
    return !any_matches(scope.deny, url) && any_matches(scope.allow, url);
}

Family app_family(AppInfo info) {
    return {
        {"name", constant(info.name)},
        {"version", constant(info.version)},
        {"identifier", constant(info.identifier)},
        {"bundle_type", constant("deb")},
        {"supports_multiple_windows", constant(true)},
        {"shell_version", constant(info.shell_version)},
    };
}

Family event_family(EventHub& hub) {
    Family f;
    f["listen"] = [&hub](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        auto target = target_arg(args, ctx, false);
        if (!target) return reply(std::unexpected(target.error()));
        auto handler = u32_arg(args, ctx, "handler");
        if (!handler) return reply(std::unexpected(handler.error()));
        reply.ok(Answer::json(json(hub.listen(ctx.webview_label, *event, *target, *handler))));
    };
    f["unlisten"] = [&hub](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        auto id = u32_arg(args, ctx, "eventId");
        if (!id) return reply(std::unexpected(id.error()));
        hub.unlisten(ctx.webview_label, *event, *id);
        reply.ok(Answer::null());
    };
    f["emit"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        ctx.bridge.emit(*event, payload_text(args));
        reply.ok(Answer::null());
    };
    f["emit_to"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto target = target_arg(args, ctx, true);
        if (!target) return reply(std::unexpected(target.error()));
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        if (target->label)
            ctx.bridge.emit_to(*target->label, *event, payload_text(args));
        else
            ctx.bridge.emit(*event, payload_text(args));
        reply.ok(Answer::null());
    };
    return f;
}

Family opener_family() {
    Family f;
    f["open_url"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto target = string_arg(args, ctx, "url");
        if (!target) return reply(std::unexpected(target.error()));
        if (optional_arg(args, "with"))
            return reply(std::unexpected(
                invalid_args(ctx.command, "with", "choosing the program is not supported")));
        auto parsed = url::Url::parse(*target);
        if (!parsed)
            return reply(std::unexpected(invalid_args(ctx.command, "url", parsed.error().message)));
        const std::string href = parsed->href();
        if (!url_in_scope(ctx.scope, href)) return reply.error("Not allowed to open url " + href);
        auto opened = ctx.shell.open_url(href);
        if (!opened) return reply.error(opened.error().message);
        reply.ok(Answer::null());
    };
    return f;
}

Family window_family() {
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
    f["scale_factor"] = window_query([](C, W& w, P) { return json(w.scale_factor()); });
    f["available_monitors"] = window_query([](C ctx, W&, P) {
        json list = json::array();
        for (const auto& m : ctx.shell.monitors()) list.push_back(monitor_json(m));
        return list;
    });
    f["primary_monitor"] = window_query([](C ctx, W&, P) {
        auto monitors = ctx.shell.monitors();
        return monitors.empty() ? json(nullptr) : monitor_json(monitors.front());
    });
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
        w->set_maximized(!w->is_maximized());
        reply.ok(Answer::null());
    };
    return f;
}

}  // namespace zv::bridge
