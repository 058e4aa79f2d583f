#pragma once
// Where pages' menus are shown (window menu bars, the app-wide bar, tray
// icons) and the way back from the user's pick to the page. Every change to
// the model re-renders every shown menu from it, so what the user sees is
// always the model. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.hpp"
#include "families/menu_model.hpp"
#include "platform/shell.hpp"

namespace zv::families {

class MenuDisplays {
  public:
    MenuDisplays(bridge::Bridge& bridge, platform::Shell& shell) : bridge_(bridge), shell_(shell) {}

    // The one instance the menu and tray families of `bridge` share; it lives
    // as long as one of them holds it.
    static std::shared_ptr<MenuDisplays> of(bridge::Bridge& bridge, platform::Shell& shell);

    using Show = std::function<void(platform::PageMenu, platform::PageMenuActivate)>;
    // Shows `root` under `place` (replacing what was there) through `show`,
    // and again after every change; `hide` takes it away. Picks reach the web
    // view `owner` as "zorvane://menu-event". The menu stays shown while
    // `owner`'s document lives, even when the page closes its resource id.
    Result<void> show(std::string place, std::string owner, std::shared_ptr<MenuNode> root,
                      Show show, std::function<void()> hide);
    void hide(const std::string& place);
    // Re-renders every shown menu; an error (and nothing re-rendered) when one
    // of them would no longer fit the bounds of a shown menu.
    Result<void> refresh();
    // Checks that `root` may be shown (its expansion fits the bounds).
    static Result<platform::PageMenu> render(const MenuNode& root) {
        return page_menu_snapshot(root);
    }
    // What a pick does: flips a check item, then tells the page.
    platform::PageMenuActivate activation(std::string owner, std::shared_ptr<MenuNode> root);

  private:
    struct Display {
        std::string owner;
        std::shared_ptr<MenuNode> root;
        Show show;
        std::function<void()> hide;
    };
    void forget_owner(const std::string& owner);
    bridge::Bridge& bridge_;
    platform::Shell& shell_;
    std::map<std::string, Display> displays_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zv::families
