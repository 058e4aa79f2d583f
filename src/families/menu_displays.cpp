/*
 * Keeps the menus that are on show, each under a place name, and connects them to the model and to
 * the page that owns them. A menu is rendered from its root node and handed to the place's `show`
 * callback together with an activation callback. A pick runs that activation, which flips a check
 * item, posts a refresh of the shown menus and emits an event to the owner. When the owner gets a
 * new document, its places are hidden.
 */
#include "families/menu_displays.hpp"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace zv::families {

std::shared_ptr<MenuDisplays> MenuDisplays::of(bridge::Bridge& bridge, platform::Shell& shell) {
    // Keyed by bridge: the families of one bridge share, a later bridge (a
    // test's next one, at the same address perhaps) gets a fresh instance.
    static std::map<bridge::Bridge*, std::weak_ptr<MenuDisplays>> instances;
    // The map holds weak pointers, so it doesn't keep an instance alive; entries of instances that
    // are gone are dropped here.
    std::erase_if(instances, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = instances.find(&bridge); it != instances.end())
        if (auto live = it->second.lock()) return live;
    auto made = std::make_shared<MenuDisplays>(bridge, shell);
    instances[&bridge] = made;
    std::weak_ptr<MenuDisplays> weak = made;
    // A weak pointer, so that the bridge's callback neither extends the instance's life nor
    // touches it afterwards.
    bridge.on_new_document([weak](const std::string& label) {
        if (auto self = weak.lock()) self->forget_owner(label);
    });
    return made;
}

Result<void> MenuDisplays::show(std::string place, std::string owner,
                                std::shared_ptr<MenuNode> root, Show show,
                                std::function<void()> hide) {
    // Rendered before anything changes, so a menu that doesn't fit leaves the place as it was.
    auto menu = render(*root);
    if (!menu) return std::unexpected(menu.error());
    show(std::move(*menu), activation(owner, root));
    displays_[std::move(place)] = {std::move(owner), std::move(root), std::move(show),
                                   std::move(hide)};
    return {};
}

void MenuDisplays::hide(const std::string& place) {
    auto it = displays_.find(place);
    if (it == displays_.end()) return;
    // Moved out before the erase destroys it, and called last, so the callback already finds the
    // place gone.
    auto hide = std::move(it->second.hide);
    displays_.erase(it);
    if (hide) hide();
}

// Works in two passes, so an error in the third menu means the first two aren't shown again
// either. The pointers into `displays_` need its entries to stay in place during the second pass.
Result<void> MenuDisplays::refresh() {
    std::vector<std::pair<Display*, platform::PageMenu>> menus;
    for (auto& [place, d] : displays_) {
        auto menu = render(*d.root);
        if (!menu) return std::unexpected(menu.error());
        menus.emplace_back(&d, std::move(*menu));
    }
    for (auto& [d, menu] : menus) d->show(std::move(menu), activation(d->owner, d->root));
    return {};
}

platform::PageMenuActivate MenuDisplays::activation(std::string owner,
                                                    std::shared_ptr<MenuNode> root) {
    // The callback may outlive both the menu and this object: `weak_root` doesn't keep the nodes
    // alive, and `alive` expires with `alive_`, guarding the use of `this`.
    std::weak_ptr<MenuNode> weak_root = root;
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, owner = std::move(owner), weak_root](const std::string& id) {
        if (alive.expired()) return;
        if (auto root = weak_root.lock()) {
            if (auto item = root->find(id); item && item->kind() == MenuKind::Check) {
                item->checked = !item->checked;
                // The shown check mark already flipped itself; the others
                // showing the same item follow once the pick is over.
                shell_.post([alive, this] {
                    if (!alive.expired()) (void)refresh();
                });
            }
        }
        bridge_.emit_to(owner, "zorvane://menu-event", nlohmann::json{{"id", id}}.dump());
    };
}

// The places are collected first because `hide` erases from `displays_`, which would break a loop
// running over it.
void MenuDisplays::forget_owner(const std::string& owner) {
    std::vector<std::string> places;
    for (const auto& [place, d] : displays_)
        if (d.owner == owner) places.push_back(place);
    for (const auto& place : places) hide(place);
}

}  // namespace zv::families
