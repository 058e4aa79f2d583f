/*
 * Implements the menu model: a graph of nodes in which a container owns its items through shared
 * pointers and an item points back to its parents weakly, so one item can sit in several menus.
 * `insert` is where the rules are enforced (item count, no cycles, bounded depth), and the walks
 * up and down the graph count on them. `page_menu_snapshot` expands the graph into a plain tree
 * for the platform, with a limit on the total number of items. Two tables translate kinds and
 * predefined items from and to their names or texts.
 */
#include "families/menu_model.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace zv::families {

using platform::PredefinedItem;

namespace {

// Read in both directions, by name and by kind. Names match exactly, so "check" is not a kind.
constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kKinds{{
    {"Menu", MenuKind::Menu},
    {"MenuItem", MenuKind::MenuItem},
    {"Check", MenuKind::Check},
    {"Icon", MenuKind::Icon},
    {"Predefined", MenuKind::Predefined},
    {"Submenu", MenuKind::Submenu},
}};

// `name` is what callers send and `text` is the label, and the two can differ: "SelectAll" is
// labelled "Select All".
struct PredefinedName {
    std::string_view name;
    PredefinedItem item;
    std::string_view text;
};
constexpr std::array<PredefinedName, 16> kPredefined{{
    {"Undo", PredefinedItem::Undo, "Undo"},
    {"Redo", PredefinedItem::Redo, "Redo"},
    {"Cut", PredefinedItem::Cut, "Cut"},
    {"Copy", PredefinedItem::Copy, "Copy"},
    {"Paste", PredefinedItem::Paste, "Paste"},
    {"SelectAll", PredefinedItem::SelectAll, "Select All"},
    {"Minimize", PredefinedItem::Minimize, "Minimize"},
    {"Maximize", PredefinedItem::Maximize, "Maximize"},
    {"Fullscreen", PredefinedItem::Fullscreen, "Toggle Full Screen"},
    {"Hide", PredefinedItem::Hide, "Hide"},
    {"HideOthers", PredefinedItem::HideOthers, "Hide Others"},
    {"ShowAll", PredefinedItem::ShowAll, "Show All"},
    {"CloseWindow", PredefinedItem::CloseWindow, "Close Window"},
    {"Quit", PredefinedItem::Quit, "Quit"},
    {"About", PredefinedItem::About, "About"},
    {"Separator", PredefinedItem::Separator, ""},
}};

// Nodes on the longest path from `node` down, `node` included. The model never
// holds a path longer than kMaxDepth, so the recursion is bounded by it; `seen`
// keeps shared items from being walked once per path.
std::size_t height(const MenuNode& node, std::size_t level,
                   std::map<const MenuNode*, std::size_t>& seen) {
    if (auto it = seen.find(&node); it != seen.end()) return it->second;
    // A leaf or an empty submenu has height 1, and a submenu holding one leaf has height 2.
    std::size_t h = 1;
    if (level <= MenuLimits::kMaxDepth)
        for (const auto& child : node.items()) h = std::max(h, 1 + height(*child, level + 1, seen));
    else
        h = MenuLimits::kMaxDepth + 1;  // never reached: the model is bounded
    seen[&node] = h;
    return h;
}

// Compares nodes by address, not by id. `seen` serves as a set here and its values mean nothing; a
// node met again returns false because its first visit already searched it.
bool contains(const MenuNode& node, const MenuNode& wanted, std::size_t level,
              std::map<const MenuNode*, std::size_t>& seen) {
    if (&node == &wanted) return true;
    if (level > MenuLimits::kMaxDepth || !seen.emplace(&node, 0).second) return false;
    for (const auto& child : node.items())
        if (contains(*child, wanted, level + 1, seen)) return true;
    return false;
}

}  // namespace

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
    for (const auto& [n, k] : kKinds)
        if (n == name) return k;
    return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [n, k] : kKinds)
        if (k == kind) return n;
    return "";
}

std::optional<PredefinedItem> predefined_from_name(std::string_view name) {
    for (const auto& p : kPredefined)
        if (p.name == name) return p.item;
    return std::nullopt;
}

std::string_view predefined_text(PredefinedItem item) {
    for (const auto& p : kPredefined)
        if (p.item == item) return p.text;
    return "";
}

std::shared_ptr<MenuNode> make_menu_node(MenuKind kind, std::string id) {
    return std::make_shared<MenuNode>(kind, std::move(id));
}

// The counterpart of `height`, going up through `parents_`. The node itself counts, so one without
// parents gives 1, and with several parents the longest path wins. Parents that no longer exist
// are skipped.
std::size_t menu_depth_above(const MenuNode& node, std::size_t level,
                             std::map<const MenuNode*, std::size_t>& seen) {
    if (auto it = seen.find(&node); it != seen.end()) return it->second;
    std::size_t deepest = 1;
    if (level <= MenuLimits::kMaxDepth) {
        for (const auto& weak : node.parents_)
            if (auto parent = weak.lock())
                deepest = std::max(deepest, 1 + menu_depth_above(*parent, level + 1, seen));
    } else {
        deepest = MenuLimits::kMaxDepth + 1;  // never reached: the model is bounded
    }
    seen[&node] = deepest;
    return deepest;
}

// Checks every item before touching `items_`, so an error leaves the menu unchanged. The node must
// be owned by a shared pointer, as `make_menu_node` arranges, or `weak_from_this` would give the
// items an empty parent.
Result<void> MenuNode::insert(std::size_t position,
                              const std::vector<std::shared_ptr<MenuNode>>& items) {
    if (!is_container()) return fail("only a menu or a submenu holds items");
    if (items_.size() + items.size() > MenuLimits::kMaxItems)
        return fail("a menu holds at most " + std::to_string(MenuLimits::kMaxItems) + " items");
    std::map<const MenuNode*, std::size_t> above_seen;
    const std::size_t above = menu_depth_above(*this, 1, above_seen);
    for (const auto& item : items) {
        if (!item) return fail("menu item not found");
        if (item->kind() == MenuKind::Menu) return fail("a menu cannot be an item of another menu");
        std::map<const MenuNode*, std::size_t> seen;
        // If this node is the item or lies below it, inserting would close a loop, and the shared
        // pointers in that loop would keep each other alive.
        if (contains(*item, *this, 1, seen))
            return fail("submenu `" + item->id() + "` cannot be put into itself or its own items");
        // `contains` left zeros in the map, which `height` would take for heights already worked
        // out.
        seen.clear();
        // `above` includes this node and `height` includes the item, so a submenu at level 2
        // taking an item of height 2 makes 4 levels.
        if (above + height(*item, 1, seen) > MenuLimits::kMaxDepth)
            return fail("menus nest at most " + std::to_string(MenuLimits::kMaxDepth) +
                        " levels deep");
    }
    // A position past the end appends: with 3 items, position 10 becomes 3.
    position = std::min(position, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                  items.end());
    // Adds one parent entry per insertion, so an item put in twice has two, and `remove_at` takes
    // off one at a time.
    for (const auto& item : items) item->parents_.push_back(weak_from_this());
    return {};
}

// Takes out only the first occurrence when the item is in this menu more than once.
bool MenuNode::remove(const MenuNode& item) {
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == &item; });
    if (it == items_.end()) return false;
    remove_at(static_cast<std::size_t>(it - items_.begin()));
    return true;
}

std::shared_ptr<MenuNode> MenuNode::remove_at(std::size_t position) {
    if (position >= items_.size()) return nullptr;
    // This shared pointer keeps the item alive past the erase, so its `parents_` can still be
    // edited.
    auto taken = items_[position];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    auto& ps = taken->parents_;
    auto back =
        std::find_if(ps.begin(), ps.end(), [&](const auto& w) { return w.lock().get() == this; });
    if (back != ps.end()) ps.erase(back);
    return taken;
}

// The node itself is not tested, only what is below it. If an id occurs more than once, the
// shallowest match wins, and within a level the earliest one.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
    // Level by level, each shared submenu once, no deeper than the model's bound.
    std::vector<const MenuNode*> level{this};
    std::map<const MenuNode*, std::size_t> seen{{this, 0}};
    for (std::size_t depth = 0; depth < MenuLimits::kMaxDepth && !level.empty(); ++depth) {
        std::vector<const MenuNode*> next;
        for (const auto* node : level)
            for (const auto& child : node->items_) {
                if (child->id_ == id) return child;
                if (child->is_container() && seen.emplace(child.get(), 0).second)
                    next.push_back(child.get());
            }
        level = std::move(next);
    }
    return nullptr;
}

namespace {

// `budget` is shared by the whole recursion and counts items as shown, not distinct nodes: a
// submenu with 3 leaves placed in two menus uses 2 * (1 + 3) = 8. On an error `to` may be partly
// filled, and the caller drops it.
Result<void> copy_items(const MenuNode& from, std::vector<platform::PageMenuItem>& to,
                        std::size_t level, std::size_t& budget) {
    if (level > MenuLimits::kMaxDepth) return fail("menu nests too deep to show");
    for (const auto& node : from.items()) {
        if (budget == 0)
            return fail("menu has more than " + std::to_string(MenuLimits::kMaxShown) +
                        " items to show");
        --budget;
        platform::PageMenuItem item;
        switch (node->kind()) {
            // `insert` refuses a Menu as an item, so the case that matters here is MenuItem.
            case MenuKind::Menu:
            case MenuKind::MenuItem:
                item.kind = platform::PageMenuItemKind::Normal;
                break;
            case MenuKind::Check:
                item.kind = platform::PageMenuItemKind::Check;
                break;
            case MenuKind::Icon:
                item.kind = platform::PageMenuItemKind::Icon;
                break;
            case MenuKind::Predefined:
                item.kind = platform::PageMenuItemKind::Predefined;
                break;
            case MenuKind::Submenu:
                item.kind = platform::PageMenuItemKind::Submenu;
                break;
        }
        item.id = node->id();
        item.text = node->text;
        item.enabled = node->enabled;
        item.checked = node->checked;
        item.accelerator = node->accelerator;
        item.icon = node->icon;
        item.predefined = node->predefined;
        if (node->is_container())
            if (auto r = copy_items(*node, item.children, level + 1, budget); !r) return r;
        to.push_back(std::move(item));
    }
    return {};
}

}  // namespace

// The result is separate from the model: a later change to a node's text or check mark appears
// only in a new snapshot. The root's own id and text are not part of it.
Result<platform::PageMenu> page_menu_snapshot(const MenuNode& root) {
    platform::PageMenu menu;
    std::size_t budget = MenuLimits::kMaxShown;
    // The level is that of the items being copied; the root is level 1, so its items start at 2.
    if (auto r = copy_items(root, menu.items, 2, budget); !r) return std::unexpected(r.error());
    return menu;
}

}  // namespace zv::families
