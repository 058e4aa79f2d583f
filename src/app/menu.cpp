/*
 * Builds the application's menu bar as plain data and turns the ids of its commands into actions
 * on the main window. An entry is either a predefined kind or a command with an id, label and
 * accelerator. A chosen id comes back through the handler from make_menu_command_handler, which
 * offers it to the page commands first and then to Home and Reload.
 */
#include "app/menu.hpp"

#include <utility>
#include <vector>

#include "app/page_commands.hpp"
#include "navigation/window_labels.hpp"
#include "platform/menu_label.hpp"

namespace zv::app {

namespace {

using platform::CommandItem;
using platform::Menu;
using platform::MenuItem;
using platform::PredefinedItem;

// A MenuItem has one slot for a predefined kind and one for a command; the two helpers here fill
// one and leave the other nullopt.
MenuItem predefined(PredefinedItem kind) { return MenuItem{kind, std::nullopt}; }

MenuItem command(std::string_view id, std::string label, std::string accelerator) {
    return MenuItem{
        std::nullopt,
        CommandItem{std::string(id), std::move(label), true, std::move(accelerator), {}}};
}

Menu menu(std::string title, std::vector<MenuItem> items) {
    return Menu{std::move(title), true, std::move(items)};
}

}  // namespace

Result<platform::MenuBar> build_app_menu(std::string_view product_name, bool has_home_url) {
    using enum PredefinedItem;
    platform::MenuBar bar;
    bar.menus.push_back(
        menu(platform::label_with_first_letter(product_name),
             {predefined(About), predefined(Separator), predefined(Hide), predefined(HideOthers),
              predefined(ShowAll), predefined(Separator), predefined(Quit)}));
    bar.menus.push_back(
        menu(std::string(EditMenuTitle),
             {predefined(Undo), predefined(Redo), predefined(Separator), predefined(Cut),
              predefined(Copy), predefined(Paste), predefined(SelectAll)}));
    MenuItem reload = command(ReloadCommandId, "&Reload", "CmdOrCtrl+R");
    MenuItem home = command(HomeCommandId, "&Home", "CmdOrCtrl+Shift+H");
    if (has_home_url) {
        bar.menus.push_back(menu(
            std::string(ViewMenuTitle),
            {std::move(home), std::move(reload), predefined(Separator), predefined(Fullscreen)}));
    } else {
        // The View menu exists even without a home address, because add_page_command_items finds
        // it by title and would drop the zoom and print items if it were missing.
        bar.menus.push_back(menu(std::string(ViewMenuTitle), {predefined(Fullscreen)}));
    }
    bar.menus.push_back(menu("&Window", {predefined(Minimize), predefined(Maximize),
                                         predefined(Separator), predefined(CloseWindow)}));
    return bar;
}

void handle_menu_command(platform::Shell& shell, const std::string& id, const url::Url& home_url) {
    auto* main = shell.find_window(navigation::MainWindowLabel);
    if (!main) return;  // e.g. while the shell is closing
    if (id == HomeCommandId) {
        (void)main->navigate(home_url.href());
    } else if (id == ReloadCommandId) {
        // Reloads whatever the main window shows, not the home page. The page's
        // own reload keeps its form state, but with no live document (a dead web
        // process, an error page) there is nothing to run it: load natively.
        if (main->has_live_document())
            (void)main->eval(std::string(ReloadScript));
        else
            (void)main->load_intended();
    }
}

// The handler holds the shell by reference, so the shell must outlive it; the address and folder
// are moved in and belong to the handler.
std::function<void(const std::string&)> make_menu_command_handler(
    platform::Shell& shell, url::Url home_url, std::optional<std::filesystem::path> config_folder) {
    return [&shell, home_url = std::move(home_url),
            config_folder = std::move(config_folder)](const std::string& id) {
        // True means the id was a page command, even if no main window was there to act on it, so
        // it goes no further.
        if (handle_page_command(shell, id, config_folder)) return;
        handle_menu_command(shell, id, home_url);
    };
}

}  // namespace zv::app
