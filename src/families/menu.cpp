// The menu family: pages build menus and items as resources, show a menu as a
// window's (or every window's) menu bar or pop it up, and hear the picks.
#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "bridge/args.hpp"
#include "families/families.hpp"
#include "families/image.hpp"
#include "families/menu_args.hpp"
#include "families/menu_displays.hpp"
#include "families/menu_model.hpp"

namespace zv::families {

namespace {

using bridge::Answer;
using bridge::CommandContext;
using bridge::Payload;
using bridge::Reply;
using nlohmann::json;

// Ids the shell makes up for items a page gave none: unique in the process.
std::string made_up_id() {
    // Atomic, so that two threads making items at once cannot draw the same number. The first id
    // is "zv-menu-1".
    static std::atomic<std::uint64_t> next{1};
    return "zv-menu-" + std::to_string(next++);
}

// A predefined item's name: "Copy", or {"About": {...}} as some pages send it.
Result<platform::PredefinedItem> predefined_of(const CommandContext& ctx, const json& value) {
    // In the object form only the single key matters; its value is not read. Other shapes leave
    // the name empty and go through the same lookup.
    std::string name;
    if (value.is_string())
        name = value.get<std::string>();
    else if (value.is_object() && value.size() == 1)
        name = value.begin().key();
    auto item = predefined_from_name(name);
    // The page's text is cut to 64 bytes before it is repeated in the error.
    if (!item)
        return std::unexpected(bridge::invalid_args(
            ctx.command, "item", "unknown predefined item `" + name.substr(0, 64) + "`"));
    return *item;
}

// Adds a node to the caller's table and answers [rid, id].
void answer_new(const CommandContext& ctx, const std::shared_ptr<MenuNode>& node,
                const Reply& reply) {
    auto rid = ctx.bridge.resources().add(ctx.webview_label, node);
    if (!rid) return reply(std::unexpected(rid.error()));
    // The id exists only once the table has taken the node, so it is written back here. ref_of()
    // later reads it to name the node to the page; a node that skipped this step would be reported
    // under the wrong id.
    node->rid = *rid;
    reply.ok(Answer::json(json::array({*rid, node->id()})));
}

// Builds a node from the page's options and stops at the first bad one. Nothing is added to the
// resource table here; the caller does that afterwards, so a refused option leaves no half-made
// entry behind.
Result<std::shared_ptr<MenuNode>> make_node(const CommandContext& ctx, MenuKind kind,
                                            const json& options) {
    // Treats a null member like a missing one, so the default applies. The pointer leads into
    // `options` and is valid only as long as that object is.
    auto member = [&](std::string_view key) -> const json* {
        auto it = options.find(key);
        return it == options.end() || it->is_null() ? nullptr : &*it;
    };
    std::string id;
    if (const json* v = member("id")) {
        auto s = menu_text_value(ctx, "id", *v, MenuLimits::kMaxText);
        if (!s) return std::unexpected(s.error());
        id = std::move(*s);
    } else {
        id = made_up_id();
    }
    auto node = make_menu_node(kind, std::move(id));
    if (const json* v = member("text")) {
        auto s = menu_text_value(ctx, "text", *v, MenuLimits::kMaxText);
        if (!s) return std::unexpected(s.error());
        node->text = std::move(*s);
    }
    if (const json* v = member("enabled")) {
        if (!v->is_boolean())
            return std::unexpected(
                bridge::invalid_args(ctx.command, "enabled", "expected a boolean"));
        node->enabled = v->get<bool>();
    }
    if (const json* v = member("checked")) {
        // Refused for every other kind, even when the value is false.
        if (kind != MenuKind::Check)
            return std::unexpected(
                bridge::invalid_args(ctx.command, "checked", "only check items are checked"));
        if (!v->is_boolean())
            return std::unexpected(
                bridge::invalid_args(ctx.command, "checked", "expected a boolean"));
        node->checked = v->get<bool>();
    }
    if (const json* v = member("accelerator")) {
        auto s = menu_text_value(ctx, "accelerator", *v, MenuLimits::kMaxAccelerator);
        if (!s) return std::unexpected(s.error());
        node->accelerator = std::move(*s);
    }
    if (const json* v = member("icon")) {
        if (kind != MenuKind::Icon)
            return std::unexpected(
                bridge::invalid_args(ctx.command, "icon", "only icon items have an icon"));
        auto image = icon_image_value(ctx, "icon", *v);
        if (!image) return std::unexpected(image.error());
        node->icon = std::move(*image);
    }
    if (kind == MenuKind::Predefined) {
        const json* v = member("item");
        if (!v) return std::unexpected(bridge::missing_key(ctx.command, "item"));
        auto item = predefined_of(ctx, *v);
        if (!item) return std::unexpected(item.error());
        node->predefined = *item;
        // Runs after the text option was read, so the standard wording fills in only when the page
        // gave no text of its own.
        if (!member("text")) node->text = std::string(predefined_text(*item));
    }
    // The items are references to nodes the page made earlier, not nested descriptions. They go in
    // at 0 of a still empty node, which keeps their order. If insert() refuses them, the new node
    // is simply dropped.
    if (const json* v = member("items")) {
        if (!node->is_container())
            return std::unexpected(
                bridge::invalid_args(ctx.command, "items", "only a menu or a submenu holds items"));
        auto items = item_refs(ctx, "items", *v);
        if (!items) return std::unexpected(items.error());
        if (auto r = node->insert(0, *items); !r) return std::unexpected(r.error());
    }
    return node;
}

// The shell's default menu bar for pages: the standard items of the app menu,
// under the same four menus (the shell's own Home and Reload stay its own).
Result<std::shared_ptr<MenuNode>> default_menu(const CommandContext& ctx) {
    using enum platform::PredefinedItem;
    struct Group {
        const char* title;
        std::vector<platform::PredefinedItem> items;
    };
    const std::vector<Group> groups{
        {"App", {About, Separator, Hide, HideOthers, ShowAll, Separator, Quit}},
        {"Edit", {Undo, Redo, Separator, Cut, Copy, Paste, SelectAll}},
        {"View", {Fullscreen}},
        {"Window", {Minimize, Maximize, Separator, CloseWindow}},
    };
    auto& table = ctx.bridge.resources();
    // Registers a node and records its id in it. It does not note the id in `made`; the loop does
    // so after each success, and undo() relies on that.
    auto add = [&](const std::shared_ptr<MenuNode>& node) -> Result<void> {
        auto rid = table.add(ctx.webview_label, node);
        if (!rid) return std::unexpected(rid.error());
        node->rid = *rid;
        return {};
    };
    auto menu = make_menu_node(MenuKind::Menu, made_up_id());
    std::vector<bridge::ResourceId> made;
    // Closes what was registered so far, so that a failure part way through does not leave entries
    // the page has no ids for. A complete build registers 19 items and 4 submenus.
    auto undo = [&] {
        for (auto rid : made) table.close(ctx.webview_label, rid);
    };
    for (const auto& g : groups) {
        auto sub = make_menu_node(MenuKind::Submenu, made_up_id());
        sub->text = g.title;
        std::vector<std::shared_ptr<MenuNode>> items;
        for (auto p : g.items) {
            auto item = make_menu_node(MenuKind::Predefined, made_up_id());
            item->predefined = p;
            item->text = std::string(predefined_text(p));
            // The comma runs undo() first and then yields the error as the return value.
            if (auto r = add(item); !r) return undo(), std::unexpected(r.error());
            made.push_back(item->rid);
            items.push_back(item);
        }
        if (auto r = sub->insert(sub->items().size(), items); !r)
            return undo(), std::unexpected(r.error());
        // The submenu is registered after its items are in it. If this fails, its id is not yet in
        // `made`, so undo() closes only ids that were really given out.
        if (auto r = add(sub); !r) return undo(), std::unexpected(r.error());
        made.push_back(sub->rid);
        if (auto r = menu->insert(menu->items().size(), {sub}); !r)
            return undo(), std::unexpected(r.error());
    }
    // The menu itself is not in the table yet; "create_default" adds it through answer_new(),
    // which also sets its rid.
    return menu;
}

// The form in which pages receive existing nodes: the pair [resource id, kind name]. The node must
// have been registered first, or the id means nothing.
json ref_of(const MenuNode& node) { return json::array({node.rid, menu_kind_name(node.kind())}); }

}  // namespace

// The handlers that show or change menus capture the same `displays`. Showing a menu records it
// there through show(); later edits change the node and then call refresh() to bring the displayed
// menus up to date. Handlers that only read or create nodes do without it.
bridge::Family menu_family(const FamilyContext& fc) {
    auto displays = MenuDisplays::of(fc.bridge, fc.shell);
    bridge::Family f;

    f["new"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto kind_name, bridge::string_arg(args, ctx, "kind"));
        auto kind = menu_kind_from_name(kind_name);
        if (!kind)
            return reply(
                std::unexpected(bridge::invalid_args(ctx.command, "kind", "unknown menu kind")));
        const json* options = bridge::optional_arg(args, "options");
        if (options && !options->is_object())
            return reply(std::unexpected(
                bridge::invalid_args(ctx.command, "options", "expected an object")));
        // Missing options count as an empty object, which gives a node with defaults. A predefined
        // item still fails that way, because it cannot do without "item".
        ZV_LET(auto node, make_node(ctx, *kind, options ? *options : json::object()));
        answer_new(ctx, node, reply);
    };

    f["create_default"] = [](CommandContext ctx, Payload, Reply reply) {
        ZV_LET(auto menu, default_menu(ctx));
        answer_new(ctx, menu, reply);
    };

    // Common body of "append", "prepend" and "insert". An empty `fixed_position` means the page
    // has to send the position itself.
    auto add_items = [displays](CommandContext ctx, Payload args, Reply reply,
                                std::optional<std::size_t> fixed_position) {
        ZV_LET(auto node, menu_ref(ctx, args));
        ZV_LET(const json* items_value, bridge::required_arg(args, ctx.command, "items"));
        ZV_LET(auto items, item_refs(ctx, "items", *items_value));
        std::size_t position = 0;
        // Tests whether a position was passed, not whether it is nonzero: the 0 from "prepend" is
        // a filled optional and takes this branch.
        if (fixed_position) {
            position = std::min(*fixed_position, node->items().size());
        } else {
            ZV_LET(const std::uint32_t asked, bridge::u32_arg(args, ctx, "position"));
            // A position past the end means the end: 10 in a menu of three items becomes 3.
            position = std::min<std::size_t>(asked, node->items().size());
        }
        if (auto r = node->insert(position, items); !r) return reply(std::unexpected(r.error()));
        // The undo below removes at the same index each time because the rest moves down after
        // every removal. Two items inserted at 1 are taken out by removing index 1 twice.
        if (auto r = displays->refresh(); !r) {
            // Too large to show now: the change goes back, all of it.
            for (std::size_t i = 0; i < items.size(); ++i) node->remove_at(position);
            return reply(std::unexpected(r.error()));
        }
        reply.ok(Answer::null());
    };
    f["append"] = [add_items](CommandContext ctx, Payload args, Reply reply) {
        // The clamp above turns this limit into the current item count, which is the end of any
        // menu that holds no more than that.
        add_items(std::move(ctx), std::move(args), std::move(reply), MenuLimits::kMaxItems);
    };
    f["prepend"] = [add_items](CommandContext ctx, Payload args, Reply reply) {
        add_items(std::move(ctx), std::move(args), std::move(reply), 0);
    };
    f["insert"] = [add_items](CommandContext ctx, Payload args, Reply reply) {
        add_items(std::move(ctx), std::move(args), std::move(reply), std::nullopt);
    };

    // Takes the item out of the menu but does not close its resource, so this handler leaves the
    // page's id for it alone. An item that is not in this menu is an error.
    f["remove"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, menu_ref(ctx, args));
        ZV_LET(const json* item_value, bridge::required_arg(args, ctx.command, "item"));
        ZV_LET(auto item, item_ref(ctx, "item", *item_value));
        if (!node->remove(*item)) return reply.error("the item is not in this menu");
        (void)displays->refresh();
        reply.ok(Answer::null());
    };
    f["remove_at"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, menu_ref(ctx, args));
        ZV_LET(auto position, bridge::u32_arg(args, ctx, "position"));
        auto taken = node->remove_at(position);
        // Nothing at that position is not an error: the page gets null, and the displayed menus
        // need no refresh.
        if (!taken) return reply.ok(Answer::null());
        (void)displays->refresh();
        reply.ok(Answer::json(ref_of(*taken)));
    };
    f["items"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, menu_ref(ctx, args));
        json out = json::array();
        for (const auto& item : node->items()) out.push_back(ref_of(*item));
        reply.ok(Answer::json(out));
    };
    f["get"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, menu_ref(ctx, args));
        ZV_LET(auto id, bridge::string_arg(args, ctx, "id"));
        // An id that is not found answers null, so a page can use this to test for an item.
        auto found = node->find(id);
        reply.ok(found ? Answer::json(ref_of(*found)) : Answer::null());
    };

    f["text"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, item_or_submenu_ref(ctx, args));
        reply.ok(Answer::json(json(node->text)));
    };
    // What a window displays is a rendered platform::PageMenu, not the node. Writing the node's
    // text changes nothing on screen by itself, so refresh() has to follow the write. The other
    // setters work in the same order.
    f["set_text"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, item_or_submenu_ref(ctx, args));
        ZV_LET(const json* v, bridge::required_arg(args, ctx.command, "text"));
        ZV_LET(node->text, menu_text_value(ctx, "text", *v, MenuLimits::kMaxText));
        (void)displays->refresh();
        reply.ok(Answer::null());
    };
    f["is_enabled"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, item_or_submenu_ref(ctx, args));
        reply.ok(Answer::json(json(node->enabled)));
    };
    f["set_enabled"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, item_or_submenu_ref(ctx, args));
        ZV_LET(node->enabled, bridge::bool_arg(args, ctx, "enabled"));
        (void)displays->refresh();
        reply.ok(Answer::null());
    };
    f["is_checked"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, check_ref(ctx, args));
        reply.ok(Answer::json(json(node->checked)));
    };
    // check_ref() picks the node here, where "set_text" and "set_enabled" use
    // item_or_submenu_ref(), since `checked` has a meaning only for check items.
    f["set_checked"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, check_ref(ctx, args));
        ZV_LET(node->checked, bridge::bool_arg(args, ctx, "checked"));
        (void)displays->refresh();
        reply.ok(Answer::null());
    };
    f["set_accelerator"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, accelerated_ref(ctx, args));
        // An absent value removes the accelerator instead of leaving the old one, so this command
        // both sets and clears.
        const json* v = bridge::optional_arg(args, "accelerator");
        if (v) {
            ZV_LET(node->accelerator,
                   menu_text_value(ctx, "accelerator", *v, MenuLimits::kMaxAccelerator));
        } else {
            node->accelerator.reset();
        }
        (void)displays->refresh();
        reply.ok(Answer::null());
    };
    f["set_icon"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, icon_ref(ctx, args));
        // Works like the accelerator: no value clears the icon. A given one goes through the same
        // icon_image_value() that make_node() uses.
        const json* v = bridge::optional_arg(args, "icon");
        if (v) {
            ZV_LET(node->icon, icon_image_value(ctx, "icon", *v));
        } else {
            node->icon.reset();
        }
        (void)displays->refresh();
        reply.ok(Answer::null());
    };

    f["set_as_window_menu"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, top_menu_ref(ctx, args));
        ZV_LET(auto window, bridge::optional_string_arg(args, ctx, "window"));
        const std::string label = window.value_or(ctx.window_label);
        // Checked up front so that the page hears about a wrong label. The callbacks below have no
        // reply to use and just do nothing when the window is missing.
        if (!ctx.shell.find_window(label)) return reply.error("window `" + label + "` not found");
        // The callbacks can outlive this call, and `ctx` does not. Capturing this reference binds
        // them to the shell itself, which has to outlive them.
        auto& shell = ctx.shell;
        // The first argument is the key of the display place. The prefix keeps windows apart from
        // the application menu: a window labelled "app" gets "window:app", not the "app" key used
        // by "set_as_app_menu".
        auto shown = displays->show(
            "window:" + label, ctx.webview_label, node,
            [&shell, label](platform::PageMenu menu, platform::PageMenuActivate activate) {
                // The window is looked up by label on each run instead of keeping a pointer, which
                // would dangle once the window is closed.
                if (auto* w = shell.find_window(label))
                    w->set_page_menu(std::move(menu), std::move(activate));
            },
            [&shell, label] {
                if (auto* w = shell.find_window(label)) w->clear_page_menu();
            });
        if (!shown) return reply(std::unexpected(shown.error()));
        reply.ok(Answer::null());
    };
    f["set_as_app_menu"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, top_menu_ref(ctx, args));
        auto& shell = ctx.shell;
        // One fixed key for the whole program, where window menus have a key for each label. The
        // web view's label goes along, as it does for window menus.
        auto shown = displays->show(
            "app", ctx.webview_label, node,
            [&shell](platform::PageMenu menu, platform::PageMenuActivate activate) {
                shell.set_page_app_menu(std::move(menu), std::move(activate));
            },
            [&shell] { shell.clear_page_app_menu(); });
        if (!shown) return reply(std::unexpected(shown.error()));
        reply.ok(Answer::null());
    };
    f["popup"] = [displays](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto node, popup_ref(ctx, args));
        ZV_LET(auto window, bridge::optional_string_arg(args, ctx, "window"));
        ZV_LET(auto at, position_arg(ctx, args, "at"));
        // Rendered once for this popup and handed to the shell directly, without show(). Rendering
        // can fail, so it happens before anything is displayed.
        ZV_LET(auto menu, MenuDisplays::render(*node));
        const std::string label = window.value_or(ctx.window_label);
        // The popup may open at another window, but activation() is given the calling web view's
        // label, which ties the picks to the page that asked and not to the window it appears on.
        auto shown = ctx.shell.popup_page_menu(label, std::move(menu), at,
                                               displays->activation(ctx.webview_label, node));
        if (!shown) return reply(std::unexpected(shown.error()));
        reply.ok(Answer::null());
    };
    // Both names stay known to the bridge, so a page that calls one gets a clear error it can
    // handle.
    for (const char* key : {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        f[key] = [](CommandContext, Payload, Reply reply) {
            reply.error("not supported on this platform");
        };
    return f;
}

}  // namespace zv::families
