// The web view family: the web views of the shell's windows (one per window,
// labelled as its window), where they sit, and the engine's developer tools.
#include <nlohmann/json.hpp>

#include "bridge/args.hpp"
#include "families/families.hpp"

namespace zv::families {

namespace {

using bridge::Answer;
using bridge::CommandContext;
using bridge::Payload;
using bridge::Reply;
using nlohmann::json;

constexpr std::string_view kNotFound = "webview not found";

using ViewQuery = std::function<json(platform::Window&)>;

// Wraps a question about a window in the steps the position and size commands share: find the
// target window, reply with an error if there is none, otherwise send the query's JSON. The query
// is moved into the handler and kept for later calls, so it must not capture references to
// short-lived objects.
bridge::CommandHandler view_query(ViewQuery query) {
    return [query = std::move(query)](CommandContext ctx, Payload args, Reply reply) {
        auto w = bridge::target_window(ctx, args, kNotFound);
        if (!w) return reply(std::unexpected(w.error()));
        reply.ok(Answer::json(query(**w)));
    };
}

}  // namespace

bridge::Family webview_family(const FamilyContext&) {
    bridge::Family f;
    f["get_all_webviews"] = [](CommandContext ctx, Payload, Reply reply) {
        json list = json::array();
        // The window's label fills both fields: "main" is listed as label "main" in window "main".
        // With no windows the answer is an empty list, not null.
        for (const auto& label : ctx.shell.window_labels())
            list.push_back({{"label", label}, {"windowLabel", label}});
        reply.ok(Answer::json(list));
    };
    f["webview_position"] =
        view_query([](platform::Window& w) { return bridge::position_json(w.webview_position()); });
    f["webview_size"] =
        view_query([](platform::Window& w) { return bridge::size_json(w.webview_size()); });
    f["internal_toggle_devtools"] = [](CommandContext ctx, Payload args, Reply reply) {
        auto w = bridge::target_window(ctx, args, kNotFound);
        if (!w) return reply(std::unexpected(w.error()));
        auto toggled = (*w)->toggle_devtools();
        // Only the message of the failure is passed on to the page.
        if (!toggled) return reply.error(toggled.error().message);
        reply.ok(Answer::null());
    };
    return f;
}

}  // namespace zv::families
