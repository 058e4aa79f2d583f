/*
 * Turns the JSON arguments of menu commands into checked values: text, images, menu nodes and
 * positions. Resource ids are looked up under the calling web view's label, and a node comes back
 * only if its kind is the one asked for. The `_ref` functions that read `rid` and `kind` go
 * through `named`, differing in the kinds they allow, while `[rid, kind]` pairs go through
 * `item_ref`. Failures travel back as the error of the Result, and no node is changed here.
 */
#include "families/menu_args.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "bridge/args.hpp"
#include "bridge/bridge.hpp"
#include "families/image.hpp"

namespace zv::families {

namespace {

using bridge::CommandContext;
using bridge::Payload;
using nlohmann::json;

Error not_found(bridge::ResourceId rid) {
    return Error{"resource id " + std::to_string(rid) + " not found"};
}

// A node of another kind gives the same error as an id with no node, so the caller can't tell the
// two apart. Without a `kind`, a node of whatever kind is accepted.
Result<std::shared_ptr<MenuNode>> lookup(const CommandContext& ctx, bridge::ResourceId rid,
                                         std::optional<MenuKind> kind) {
    auto node = ctx.bridge.resources().get_as<MenuNode>(ctx.webview_label, rid);
    if (!node || (kind && node->kind() != *kind)) return std::unexpected(not_found(rid));
    return node;
}

// The kind sent must first match the node and only then be one the command allows, which gives two
// different errors. If rid 7 is a Check item, `icon_ref` with kind "Icon" answers that 7 is not
// found, while kind "Check" finds the node and answers that the command is for Icon items, not
// Check.
Result<std::shared_ptr<MenuNode>> named(const CommandContext& ctx, const Payload& args,
                                        std::initializer_list<MenuKind> allowed,
                                        std::string_view what) {
    auto rid = bridge::u32_arg(args, ctx, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto kind_name = bridge::string_arg(args, ctx, "kind");
    if (!kind_name) return std::unexpected(kind_name.error());
    auto kind = menu_kind_from_name(*kind_name);
    if (!kind)
        return std::unexpected(bridge::invalid_args(ctx.command, "kind", "unknown menu kind"));
    auto node = lookup(ctx, *rid, *kind);
    if (!node) return node;
    for (auto k : allowed)
        if (k == *kind) return node;
    return fail("`" + ctx.command + "` is for " + std::string(what) + ", not " + *kind_name);
}

}  // namespace

Result<std::string> menu_text_value(const CommandContext& ctx, std::string_view key,
                                    const json& value, std::size_t limit) {
    if (!value.is_string())
        return std::unexpected(bridge::invalid_args(ctx.command, key, "expected a string"));
    auto s = value.get<std::string>();
    // The size is in bytes, not characters, and a string of exactly `limit` bytes passes. With a
    // limit of 4, "éé" in UTF-8 (4 bytes) is accepted and "ééé" (6 bytes) is refused.
    if (s.size() > limit)
        return std::unexpected(bridge::invalid_args(
            ctx.command, key, "longer than " + std::to_string(limit) + " bytes"));
    return s;
}

Result<platform::RgbaImage> icon_image_value(const CommandContext& ctx, std::string_view key,
                                             const json& value) {
    // Parsed JSON such as -1 or 1.0 is not an unsigned number and is refused. The range is checked
    // before the cast, so 4294967296 is an error and can't be narrowed into some other id.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected an image resource id"));
    const auto rid = static_cast<bridge::ResourceId>(value.get<std::uint64_t>());
    auto image = ctx.bridge.resources().get_as<ImageResource>(ctx.webview_label, rid);
    if (!image) return fail("resource id " + std::to_string(rid) + " not found");
    return image->image;
}

Result<std::shared_ptr<MenuNode>> item_ref(const CommandContext& ctx, std::string_view key,
                                           const json& value) {
    // The order of the tests matters: `value[0]` and `value[1]` may be read only once the value is
    // known to be an array of two.
    if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() ||
        value[0].get<std::uint64_t>() > 0xFFFFFFFFull || !value[1].is_string())
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected a [rid, kind] pair"));
    auto kind = menu_kind_from_name(value[1].get<std::string>());
    const auto rid = static_cast<bridge::ResourceId>(value[0].get<std::uint64_t>());
    // An unknown kind name is reported as a missing resource, unlike in `named`, which blames the
    // `kind` argument.
    if (!kind) return std::unexpected(not_found(rid));
    return lookup(ctx, rid, *kind);
}

Result<std::vector<std::shared_ptr<MenuNode>>> item_refs(const CommandContext& ctx,
                                                         std::string_view key, const json& value) {
    std::vector<std::shared_ptr<MenuNode>> out;
    // A string in second place tells one pair from a list of two: [5, "Check"] is a single pair,
    // while [[5, "Check"], [6, "Icon"]] has an array there and is read as a list.
    const bool single = value.is_array() && value.size() == 2 && value[1].is_string();
    if (single) {
        auto item = item_ref(ctx, key, value);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
        return out;
    }
    if (!value.is_array())
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected a list of [rid, kind] pairs"));
    // Checked before the first lookup, so an oversized list costs no work. An empty list passes
    // and gives an empty vector.
    if (value.size() > MenuLimits::kMaxItems)
        return fail("a menu holds at most " + std::to_string(MenuLimits::kMaxItems) + " items");
    // Order and duplicates are kept, and the first bad pair fails the whole list.
    for (const auto& v : value) {
        auto item = item_ref(ctx, key, v);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

Result<std::shared_ptr<MenuNode>> menu_ref(const CommandContext& ctx, const Payload& args) {
    return named(ctx, args, {MenuKind::Menu, MenuKind::Submenu}, "menus and submenus");
}
Result<std::shared_ptr<MenuNode>> popup_ref(const CommandContext& ctx, const Payload& args) {
    return menu_ref(ctx, args);
}
// Leaves out Menu, which `MenuNode::insert` refuses as an item of another menu.
Result<std::shared_ptr<MenuNode>> item_or_submenu_ref(const CommandContext& ctx,
                                                      const Payload& args) {
    return named(ctx, args,
                 {MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon, MenuKind::Predefined,
                  MenuKind::Submenu},
                 "items and submenus");
}
Result<std::shared_ptr<MenuNode>> check_ref(const CommandContext& ctx, const Payload& args) {
    return named(ctx, args, {MenuKind::Check}, "Check items");
}
Result<std::shared_ptr<MenuNode>> accelerated_ref(const CommandContext& ctx, const Payload& args) {
    return named(ctx, args, {MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon},
                 "MenuItem, Check and Icon items");
}
Result<std::shared_ptr<MenuNode>> icon_ref(const CommandContext& ctx, const Payload& args) {
    return named(ctx, args, {MenuKind::Icon}, "Icon items");
}
// No `kind` member is read, so a rid of another kind is answered as not found rather than as the
// wrong kind for the command.
Result<std::shared_ptr<MenuNode>> top_menu_ref(const CommandContext& ctx, const Payload& args) {
    auto rid = bridge::u32_arg(args, ctx, "rid");
    if (!rid) return std::unexpected(rid.error());
    return lookup(ctx, *rid, MenuKind::Menu);
}

// Has three outcomes: an absent member succeeds with an empty optional, a good one gives the
// rounded position, and a malformed one is an error.
Result<std::optional<platform::PhysicalPosition>> position_arg(const CommandContext& ctx,
                                                               const Payload& args,
                                                               std::string_view key) {
    const json* v = bridge::optional_arg(args, key);
    if (!v) return std::optional<platform::PhysicalPosition>{};
    auto coordinate = [&](const char* name) -> std::optional<std::int32_t> {
        if (!v->is_object()) return std::nullopt;
        auto it = v->find(name);
        if (it == v->end() || !it->is_number()) return std::nullopt;
        const double d = it->get<double>();
        // The range must hold before the conversion to a 32-bit integer. NaN compares false with
        // both bounds, so it needs the `isfinite` test.
        if (!std::isfinite(d) || d < std::numeric_limits<std::int32_t>::min() ||
            d > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        // Halves round away from zero: 10.5 becomes 11 and -10.5 becomes -11.
        return static_cast<std::int32_t>(std::lround(d));
    };
    auto x = coordinate("x");
    auto y = coordinate("y");
    // Both coordinates are required, so {"x": 3} alone is an error and `y` gets no default.
    if (!x || !y)
        return std::unexpected(
            bridge::invalid_args(ctx.command, key, "expected {\"x\", \"y\"} numbers"));
    return std::optional<platform::PhysicalPosition>(platform::PhysicalPosition{*x, *y});
}

}  // namespace zv::families
