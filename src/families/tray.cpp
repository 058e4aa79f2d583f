// The tray family: a status icon in the desktop's tray per resource, with its
// icon, menu, title, tooltip and visibility; its clicks reach the page that
// made it as "zorvane://tray-event".
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/args.hpp"
#include "families/families.hpp"
#include "families/menu_args.hpp"
#include "families/menu_displays.hpp"
#include "support/utf8_path.hpp"

namespace zv::families {

namespace {

using bridge::Answer;
using bridge::CommandContext;
using bridge::Payload;
using bridge::Reply;
using nlohmann::json;

// This limit and the next count bytes, not characters, so text outside ASCII reaches them sooner.
constexpr std::size_t kMaxTrayText = 1024;  // bytes of a title, tooltip or id
constexpr std::size_t kMaxPath = 4096;

// Tray ids are the process's: the web view that made each and its number there.
using IdTable = std::map<std::string, std::pair<std::string, bridge::ResourceId>>;

// One tray icon as a resource of the web view that made it. Its lifetime is the shared_ptr's: once
// the resource table and any running command let go, the destructor takes down the menu and frees
// the id for reuse.
struct TrayResource final : bridge::Resource {
    ~TrayResource() override {
        // Runs in the destructor body, while the icon member still exists, because the callbacks
        // given to MenuDisplays hold a raw pointer to that icon. `displays` is null until the
        // "new" command fills it in.
        if (displays) displays->hide(place);
        // The table belongs to the command handlers; if they are gone first, the lock gives null
        // and there is no entry left to erase.
        if (auto ids_now = ids.lock()) ids_now->erase(id);
    }
    std::string id;
    std::string place;  // where its menu is shown, for MenuDisplays
    std::unique_ptr<platform::TrayIcon> icon;
    std::shared_ptr<MenuDisplays> displays;
    // Weak, so that a tray does not keep the table alive after the handlers that own it.
    std::weak_ptr<IdTable> ids;
};

// Turns a platform event into the text the page receives. A scroll carries its delta on one axis
// and 0 on the other: a vertical scroll of 3 gives x 0 and y 3. Other events carry a button
// instead of a delta.
std::string json_text(const platform::TrayIconEvent& e, const std::string& id) {
    using Kind = platform::TrayIconEvent::Kind;
    using Button = platform::TrayIconEvent::Button;
    json out{{"id", id}};
    if (e.kind == Kind::Scroll) {
        out["type"] = "Wheel";
        out["delta"] = {{"x", e.horizontal ? e.delta : 0}, {"y", e.horizontal ? 0 : e.delta}};
        return out.dump();
    }
    // Any kind that is neither a scroll nor a double click is reported as "Click", and any button
    // that is neither left nor middle as "Right".
    out["type"] = e.kind == Kind::DoubleClick ? "DoubleClick" : "Click";
    out["button"] = e.button == Button::Left     ? "Left"
                    : e.button == Button::Middle ? "Middle"
                                                 : "Right";
    // Nothing in the event is consulted for this; a click is told to the page once, as a release.
    out["buttonState"] = "Up";
    return out.dump();
}

// A missing key and a null both succeed with an empty optional, so callers can tell "not given"
// from the error that a bad or overlong value gives.
Result<std::optional<std::string>> optional_text(const CommandContext& ctx, const json& object,
                                                 std::string_view key, std::size_t limit) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    auto s = menu_text_value(ctx, key, *it, limit);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// Passes an absent text through as "no folder". An empty or relative text is refused, and so is
// one with a NUL inside, since a C call taking the path would stop at that byte and use a
// different folder.
Result<std::optional<std::filesystem::path>> folder_of(const CommandContext& ctx,
                                                       std::string_view key,
                                                       std::optional<std::string> text) {
    if (!text) return std::optional<std::filesystem::path>{};
    std::filesystem::path p = support::path_from_utf8(*text);
    if (!p.is_absolute() || text->find('\0') != std::string::npos)
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected an absolute folder path"));
    return std::optional<std::filesystem::path>(std::move(p));
}

// Finds the tray for the commands that take a "rid". The caller's own label goes into the lookup
// with the number, so a page cannot name another web view through its arguments. The returned
// shared_ptr keeps the tray alive while the command runs.
Result<std::shared_ptr<TrayResource>> tray_ref(const CommandContext& ctx, const Payload& args) {
    auto rid = bridge::u32_arg(args, ctx, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto tray = ctx.bridge.resources().get_as<TrayResource>(ctx.webview_label, *rid);
    if (!tray) return fail("resource id " + std::to_string(*rid) + " not found");
    return tray;
}

// Shows the menu named by `value` (a [rid, kind] pair of a Menu or Submenu)
// in the tray's menu, or none for null.
Result<void> set_tray_menu(const CommandContext& ctx, TrayResource& tray, const json* value) {
    // Clears the icon directly after hiding, so the menu is gone whether or not the place had
    // anything on display.
    if (!value) {
        tray.displays->hide(tray.place);
        tray.icon->set_menu({}, nullptr);
        return {};
    }
    auto node = item_ref(ctx, "menu", *value);
    if (!node) return std::unexpected(node.error());
    // A plain item has no entries to open, so only a menu or submenu is taken. The check on
    // creation does not cover this, which is one way setting the menu can still fail there.
    if (!(*node)->is_container())
        return std::unexpected(
            bridge::invalid_args(ctx.command, "menu", "expected a menu or a submenu"));
    // Both callbacks keep this raw pointer, so they must not run once the icon is destroyed. That
    // rests on two things: the destructor hides the place first, and the icon is not replaced
    // after creation.
    platform::TrayIcon* icon = tray.icon.get();
    return tray.displays->show(
        tray.place, ctx.webview_label, *node,
        [icon](platform::PageMenu menu, platform::PageMenuActivate activate) {
            icon->set_menu(std::move(menu), std::move(activate));
        },
        [icon] { icon->set_menu({}, nullptr); });
}

}  // namespace

// Builds the table of tray commands. The handlers share one MenuDisplays and one id table through
// captured shared_ptrs, so both last as long as some handler does.
bridge::Family tray_family(const FamilyContext& fc) {
    auto displays = MenuDisplays::of(fc.bridge, fc.shell);
    auto ids = std::make_shared<IdTable>();
    bridge::Family f;

    // Checks the options first, then makes the icon, registers it as a resource, records its id
    // and sets its menu last. The order matters because the place and the id entry need the rid,
    // and the menu needs the place.
    f["new"] = [displays, ids](CommandContext ctx, Payload args, Reply reply) {
        const json* given = bridge::optional_arg(args, "options");
        if (given && !given->is_object())
            return reply(std::unexpected(
                bridge::invalid_args(ctx.command, "options", "expected an object")));
        // Without options every setting takes its default. This copy must outlive `menu` below,
        // which points into it.
        const json options = given ? *given : json::object();
        ZV_LET(auto id, optional_text(ctx, options, "id", kMaxTrayText));
        if (!id) {
            // The counter is shared by all calls, so generated ids run "zv-tray-1", "zv-tray-2"
            // and so on. A number is spent even if a later step fails.
            static std::atomic<std::uint64_t> next{1};
            id = "zv-tray-" + std::to_string(next++);
        }
        // Must come before a TrayResource carries this id: the destructor erases by id alone, so a
        // rejected duplicate would remove the entry of the tray that already holds it.
        if (ids->contains(*id))
            return reply.error("a tray icon with id `" + *id + "` exists already");
        platform::TrayIconOptions settings;
        if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
            ZV_LET(settings.icon, icon_image_value(ctx, "icon", *it));
        }
        ZV_LET(settings.tooltip, optional_text(ctx, options, "tooltip", kMaxTrayText));
        ZV_LET(settings.title, optional_text(ctx, options, "title", kMaxTrayText));
        ZV_LET(auto temp_dir, optional_text(ctx, options, "tempDirPath", kMaxPath));
        ZV_LET(settings.temp_dir, folder_of(ctx, "tempDirPath", std::move(temp_dir)));
        // Only the type is checked; the values go no further, in keeping with the two commands at
        // the end that accept the same settings.
        for (const char* flag : {"iconAsTemplate", "menuOnLeftClick"})
            if (auto it = options.find(flag);
                it != options.end() && !it->is_null() && !it->is_boolean())
                return reply(
                    std::unexpected(bridge::invalid_args(ctx.command, flag, "expected a boolean")));
        // Stays null for both a missing and a null menu, and then no menu is set.
        const json* menu = nullptr;
        if (auto it = options.find("menu"); it != options.end() && !it->is_null()) menu = &*it;
        if (menu) ZV_CHECK(item_ref(ctx, "menu", *menu));  // checked before anything is made

        auto& bridge = ctx.bridge;
        // The callback outlives this command, so it copies the label and id rather than refer to
        // `ctx`. The bridge is held by reference and has to outlive the icon.
        auto icon = ctx.shell.create_tray_icon(
            std::move(settings),
            [&bridge, webview = ctx.webview_label, id = *id](const platform::TrayIconEvent& e) {
                bridge.emit_to(webview, "zorvane://tray-event", json_text(e, id));
            });
        if (!icon) return reply(std::unexpected(icon.error()));
        auto tray = std::make_shared<TrayResource>();
        tray->id = *id;
        tray->icon = std::move(*icon);
        tray->displays = displays;
        tray->ids = ids;
        ZV_LET(auto rid, ctx.bridge.resources().add(ctx.webview_label, tray));
        // Rid 7 gives "tray:7". Set before the menu, because set_tray_menu shows under this name
        // and the destructor hides the same one.
        tray->place = "tray:" + std::to_string(rid);
        (*ids)[*id] = {ctx.webview_label, rid};
        if (menu)
            if (auto r = set_tray_menu(ctx, *tray, menu); !r) {
                // Undoes the registration. The icon and the id entry go with the last reference,
                // which may be the local `tray`, released when this handler returns.
                ctx.bridge.resources().close(ctx.webview_label, rid);
                return reply(std::unexpected(r.error()));
            }
        reply.ok(Answer::json(json::array({rid, *id})));
    };

    // A tray made by another web view answers null, the same as an unknown id, so a page cannot
    // tell the two apart.
    f["get_by_id"] = [ids](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto id, bridge::string_arg(args, ctx, "id"));
        auto it = ids->find(id);
        if (it == ids->end() || it->second.first != ctx.webview_label)
            return reply.ok(Answer::null());
        reply.ok(Answer::json(json(it->second.second)));
    };
    // Answers null whether or not something was removed; an unknown id, or one of another web
    // view, is not an error.
    f["remove_by_id"] = [ids](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto id, bridge::string_arg(args, ctx, "id"));
        auto it = ids->find(id);
        // Closing can run the tray's destructor, which erases this very entry, so `it` must not be
        // used afterwards.
        if (it != ids->end() && it->second.first == ctx.webview_label)
            ctx.bridge.resources().close(ctx.webview_label, it->second.second);
        reply.ok(Answer::null());
    };

    // Without an icon argument the empty image is still passed on, which asks the platform icon to
    // drop its picture.
    f["set_icon"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        std::optional<platform::RgbaImage> image;
        if (const json* v = bridge::optional_arg(args, "icon")) {
            ZV_LET(image, icon_image_value(ctx, "icon", *v));
        }
        if (auto r = tray->icon->set_icon(std::move(image)); !r)
            return reply(std::unexpected(r.error()));
        reply.ok(Answer::null());
    };
    // Copies the handler stored just above, so this line must stay after that assignment. Only
    // "rid" and "icon" are read under either name.
    f["set_icon_with_as_template"] = f["set_icon"];
    f["set_menu"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        if (auto r = set_tray_menu(ctx, *tray, bridge::optional_arg(args, "menu")); !r)
            return reply(std::unexpected(r.error()));
        reply.ok(Answer::null());
    };
    // As with the title below, leaving the argument out passes an empty optional rather than
    // keeping the old text.
    f["set_tooltip"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        const json* v = bridge::optional_arg(args, "tooltip");
        std::optional<std::string> text;
        if (v) {
            ZV_LET(text, menu_text_value(ctx, "tooltip", *v, kMaxTrayText));
        }
        tray->icon->set_tooltip(std::move(text));
        reply.ok(Answer::null());
    };
    f["set_title"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        const json* v = bridge::optional_arg(args, "title");
        std::optional<std::string> text;
        if (v) {
            ZV_LET(text, menu_text_value(ctx, "title", *v, kMaxTrayText));
        }
        tray->icon->set_title(std::move(text));
        reply.ok(Answer::null());
    };
    f["set_visible"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        ZV_LET(const bool visible, bridge::bool_arg(args, ctx, "visible"));
        tray->icon->set_visible(visible);
        reply.ok(Answer::null());
    };
    f["set_temp_dir_path"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_LET(auto tray, tray_ref(ctx, args));
        ZV_LET(auto text, bridge::optional_string_arg(args, ctx, "path"));
        // The length is checked here because the argument reader takes no limit, unlike
        // optional_text in "new"; the bound is the same for both.
        if (text && text->size() > kMaxPath)
            return reply(std::unexpected(bridge::invalid_args(ctx.command, "path", "too long")));
        ZV_LET(auto dir, folder_of(ctx, "path", std::move(text)));
        if (auto r = tray->icon->set_temp_dir(std::move(dir)); !r)
            return reply(std::unexpected(r.error()));
        reply.ok(Answer::null());
    };
    // Template icons are macOS's; a StatusNotifier host opens the menu on a
    // click itself. Both are accepted and change nothing here.
    f["set_icon_as_template"] = [](CommandContext ctx, Payload args, Reply reply) {
        // The tray and the argument are still checked, so a wrong rid or a non-boolean is told to
        // the page although the value itself is dropped.
        ZV_CHECK(tray_ref(ctx, args));
        ZV_CHECK(bridge::bool_arg(args, ctx, "asTemplate"));
        reply.ok(Answer::null());
    };
    f["set_show_menu_on_left_click"] = [](CommandContext ctx, Payload args, Reply reply) {
        ZV_CHECK(tray_ref(ctx, args));
        ZV_CHECK(bridge::bool_arg(args, ctx, "onLeft"));
        reply.ok(Answer::null());
    };
    return f;
}

}  // namespace zv::families
