#include "bridge/families.hpp"

#include "bridge/args.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace zv::bridge {

namespace {

using nlohmann::json;

// The value is fixed when the table is built; the handler ignores its arguments and serializes the
// same value on each call.
CommandHandler constant(json value) {
    return [value = std::move(value)](CommandContext, Payload, Reply reply) {
        reply.ok(Answer::json(value));
    };
}

Result<std::string> event_arg(const Payload& args, const CommandContext& ctx) {
    auto name = string_arg(args, ctx, "event");
    if (!name) return name;
    // The name has to be checked here because EventHub::listen stores whatever it is given.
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
    // Absent and null count the same. For listen this means a target without a label, which hears
    // the event whatever it is addressed to; emit_to must be given a target and gets an error
    // instead.
    if (!v) {
        if (required) return std::unexpected(missing_key(ctx.command, "target"));
        return EventTarget{};
    }
    // Plain text is taken as a label whatever it says: "Any" as a string addresses the label
    // "Any", while {"kind": "Any"} addresses every listener.
    if (v->is_string()) return EventTarget{v->get<std::string>()};
    if (v->is_object()) {
        auto kind = v->find("kind");
        if (kind == v->end() || !kind->is_string())
            return std::unexpected(invalid_args(ctx.command, "target", "missing target kind"));
        const auto k = kind->get<std::string>();
        if (k == "Any" || k == "App") return EventTarget{};
        // The four kinds are treated alike and only the label is kept, so {"kind": "Window",
        // "label": "main"} gives the same target as the text "main".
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
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would make dump throw. A missing or null payload is sent as the text "null".
    return p ? p->dump(-1, ' ', false, json::error_handler_t::replace) : "null";
}

// A scope entry is either the pattern text itself or an object holding it under "url".
std::optional<std::string> scope_pattern(const json& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_object()) {
        auto u = entry.find("url");
        if (u != entry.end() && u->is_string()) return u->get<std::string>();
    }
    return std::nullopt;
}

// Patterns are compiled again on each call, and the search stops at the first match. An empty list
// matches nothing.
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

std::string_view theme_name(platform::Theme theme) {
    return theme == platform::Theme::Dark ? "dark" : "light";
}

// Deny wins over allow: a URL matching both lists is refused. With an empty allow list every URL
// is refused.
bool url_in_scope(const CallScope& scope, std::string_view url) {
    return !any_matches(scope.deny, url) && any_matches(scope.allow, url);
}

Family app_family(AppInfo info, AppListeners& listeners) {
    Family f{
        {"name", constant(info.name)},
        {"version", constant(info.version)},
        {"identifier", constant(info.identifier)},
        {"bundle_type", constant("deb")},
        {"supports_multiple_windows", constant(true)},
        {"shell_version", constant(info.shell_version)},
    };
    // The lambda holds a reference, so the AppListeners object must outlive the returned table.
    f["register_listener"] = [&listeners](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        auto handler = required_arg(args, ctx.command, "handler");
        if (!handler) return reply(std::unexpected(handler.error()));
        // The first dereference unwraps the result, the second follows the pointer into `args`,
        // which lives until this handler returns.
        auto channel = ctx.bridge.channel(ctx, "handler", **handler);
        if (!channel) return reply(std::unexpected(channel.error()));
        auto id = listeners.add(ctx.webview_label, *event, std::move(*channel));
        if (!id) return reply(std::unexpected(id.error()));
        reply.ok(Answer::json(json(*id)));
    };
    // Removing a listener that is not there leaves what the page wanted, as
    // the event family's unlisten does.
    f["remove_listener"] = [&listeners](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        auto channel_id = u32_arg(args, ctx, "channelId");
        if (!channel_id) return reply(std::unexpected(channel_id.error()));
        // The label comes from the call's context, not from an argument, so a page names only
        // listeners of its own web view.
        listeners.remove(ctx.webview_label, *event, *channel_id);
        reply.ok(Answer::null());
    };
    return f;
}

// The hub is captured by reference and must outlive the table, since listen and unlisten use it on
// each call.
Family event_family(EventHub& hub) {
    Family f;
    f["listen"] = [&hub](CommandContext ctx, Payload args, Reply reply) {
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        auto target = target_arg(args, ctx, false);
        if (!target) return reply(std::unexpected(target.error()));
        auto handler = u32_arg(args, ctx, "handler");
        if (!handler) return reply(std::unexpected(handler.error()));
        // The page gets the hub's id back and must pass it as "eventId", with the same event name,
        // to unlisten.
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
        // No target is read here; a page that sends one still reaches every listener of the name.
        ctx.bridge.emit(*event, payload_text(args));
        reply.ok(Answer::null());
    };
    f["emit_to"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto target = target_arg(args, ctx, true);
        if (!target) return reply(std::unexpected(target.error()));
        auto event = event_arg(args, ctx);
        if (!event) return reply(std::unexpected(event.error()));
        // Kinds "Any" and "App" arrive without a label and take the same path as a plain emit.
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
        // A null "with" passes as absent; any other value is refused rather than silently ignored.
        if (optional_arg(args, "with"))
            return reply(std::unexpected(
                invalid_args(ctx.command, "with", "choosing the program is not supported")));
        auto parsed = url::Url::parse(*target);
        if (!parsed)
            return reply(std::unexpected(invalid_args(ctx.command, "url", parsed.error().message)));
        // The scope check and the shell get this same serialized form, so the URL that was matched
        // is exactly the one opened.
        const std::string href = parsed->href();
        if (!url_in_scope(ctx.scope, href)) return reply.error("Not allowed to open url " + href);
        auto opened = ctx.shell.open_url(href);
        if (!opened) return reply.error(opened.error().message);
        reply.ok(Answer::null());
    };
    return f;
}

json size_json(platform::PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
json position_json(platform::PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

Result<platform::Window*> target_window(const CommandContext& ctx, const Payload& args,
                                        std::string_view not_found) {
    auto label = optional_string_arg(args, ctx, "label");
    if (!label) return std::unexpected(label.error());
    auto* w = ctx.shell.find_window(label->value_or(ctx.window_label));
    if (!w) return fail(std::string(not_found));
    return w;
}

}  // namespace zv::bridge
