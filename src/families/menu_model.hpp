#pragma once
// The menus pages build: menus and items are shared nodes (one item may sit in
// several menus, as in a menu toolkit), bounded in size and nesting, and never
// cyclic. The window shell is handed plain copies (platform::PageMenu).
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/resources.hpp"
#include "platform/shell.hpp"
#include "support/error.hpp"

namespace zv::families {

enum class MenuKind { Menu, MenuItem, Check, Icon, Predefined, Submenu };

// The names pages use for the kinds ("Menu", "MenuItem", ...).
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);
// Predefined item names ("Copy", "SelectAll", "Separator", ...).
std::optional<platform::PredefinedItem> predefined_from_name(std::string_view name);
std::string_view predefined_text(platform::PredefinedItem item);

struct MenuLimits {
    // Items directly in one menu or submenu.
    static constexpr std::size_t kMaxItems = 1000;
    // Nodes on the longest path from a menu down to an item, the menu included.
    static constexpr std::size_t kMaxDepth = 16;
    // Bytes of an item's text or id, and of an accelerator.
    static constexpr std::size_t kMaxText = 1024;
    static constexpr std::size_t kMaxAccelerator = 64;
    // Items one shown menu expands to, shared items counted each time they appear.
    static constexpr std::size_t kMaxShown = 10000;
};

class MenuNode;
// Nodes on the longest path from a top menu down to `node`, `node` included.
std::size_t menu_depth_above(const MenuNode& node, std::size_t level,
                             std::map<const MenuNode*, std::size_t>& seen);

class MenuNode final : public bridge::Resource, public std::enable_shared_from_this<MenuNode> {
  public:
    MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

    MenuKind kind() const { return kind_; }
    bool is_container() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }
    const std::string& id() const { return id_; }

    bridge::ResourceId rid = 0;  // its number in the making web view's table
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<platform::RgbaImage> icon;
    platform::PredefinedItem predefined = platform::PredefinedItem::Separator;

    const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
    // Puts `items` at `position` (clamped to the end) after checking all of
    // them: only into a menu or submenu, no menu itself, no item that contains
    // this one (a cycle), within kMaxItems and kMaxDepth. All or nothing.
    Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items);
    // Takes the first occurrence of `item` out; false when it is not here.
    bool remove(const MenuNode& item);
    // Takes the item at `position` out; nothing when there is none.
    std::shared_ptr<MenuNode> remove_at(std::size_t position);
    // The first item with `id` among this node's items and below, depth first.
    std::shared_ptr<MenuNode> find(std::string_view id) const;

  private:
    MenuKind kind_;
    std::string id_;
    std::vector<std::shared_ptr<MenuNode>> items_;
    // The menus this node is in (one entry per occurrence), for the depth bound.
    std::vector<std::weak_ptr<MenuNode>> parents_;
    friend std::size_t menu_depth_above(const MenuNode& node, std::size_t level,
                                        std::map<const MenuNode*, std::size_t>& seen);
};

std::shared_ptr<MenuNode> make_menu_node(MenuKind kind, std::string id);

// The copy of `root`'s items the window shell shows; an error when it expands
// past kMaxShown items.
Result<platform::PageMenu> page_menu_snapshot(const MenuNode& root);

}  // namespace zv::families
