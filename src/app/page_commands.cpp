/*
 * Adds the find, zoom and print items to an existing menu bar and carries out their commands on
 * the main window. The ids given to the items are the ones handle_page_command compares against,
 * so the two functions must change together. A zoom step starts from the window's current level,
 * and the result is applied and, given a folder, saved.
 */
#include "app/page_commands.hpp"

#include <utility>
#include <vector>

#include "app/menu_titles.hpp"
#include "app/zoom.hpp"
#include "navigation/window_labels.hpp"

namespace zv::app {

namespace {

using platform::CommandItem;
using platform::MenuItem;
using platform::PredefinedItem;

// `more` lists extra accelerators for the same command, such as Ctrl+G beside F3.
MenuItem item(std::string_view id, std::string label, std::string accelerator,
              std::vector<std::string> more = {}) {
    return MenuItem{std::nullopt, CommandItem{std::string(id), std::move(label), true,
                                              std::move(accelerator), std::move(more)}};
}

MenuItem separator() { return MenuItem{PredefinedItem::Separator, std::nullopt}; }

// Titles are compared whole, including the '&', which is why callers pass the shared title
// constants. The first match takes the items; without a match they are dropped silently.
void append(platform::MenuBar& bar, std::string_view title, std::vector<MenuItem> items) {
    for (auto& menu : bar.menus) {
        if (menu.title != title) continue;
        for (auto& i : items) menu.items.push_back(std::move(i));
        return;
    }
}

}  // namespace

void add_page_command_items(platform::MenuBar& bar) {
    append(bar, EditMenuTitle,
           {separator(), item(FindCommandId, "&Find…", "CmdOrCtrl+F"),
            item(FindNextCommandId, "Find &Next", "F3", {"CmdOrCtrl+G"}),
            item(FindPreviousCommandId, "Find Pre&vious", "Shift+F3", {"CmdOrCtrl+Shift+G"})});
    append(
        bar, ViewMenuTitle,
        {separator(),
         item(ZoomInCommandId, "Zoom &In", "CmdOrCtrl+=", {"CmdOrCtrl+plus", "CmdOrCtrl+KP_Add"}),
         item(ZoomOutCommandId, "Zoom &Out", "CmdOrCtrl+minus", {"CmdOrCtrl+KP_Subtract"}),
         item(ZoomResetCommandId, "&Actual Size", "CmdOrCtrl+0", {"CmdOrCtrl+KP_0"}), separator(),
         item(PrintCommandId, "&Print…", "CmdOrCtrl+P")});
}

bool handle_page_command(platform::Shell& shell, std::string_view id,
                         const std::optional<std::filesystem::path>& config_folder) {
    // Foreign ids are turned away before the window lookup, so the caller can still try them
    // elsewhere even when there is no main window.
    const bool zoom = id == ZoomInCommandId || id == ZoomOutCommandId || id == ZoomResetCommandId;
    if (!zoom && id != FindCommandId && id != FindNextCommandId && id != FindPreviousCommandId &&
        id != PrintCommandId)
        return false;
    auto* main = shell.find_window(navigation::MainWindowLabel);
    if (!main) return true;  // e.g. while the shell is closing
    if (zoom) {
        const double level = id == ZoomInCommandId    ? zoom_in(main->zoom())
                             : id == ZoomOutCommandId ? zoom_out(main->zoom())
                                                      : kDefaultZoom;
        main->set_zoom(level);
        if (config_folder) (void)save_main_zoom(*config_folder, level);
    } else if (id == FindCommandId) {
        main->find(platform::FindStep::Open);
    } else if (id == FindNextCommandId) {
        main->find(platform::FindStep::Next);
    } else if (id == FindPreviousCommandId) {
        main->find(platform::FindStep::Previous);
    } else {
        // Print is what remains after the check at the top; an id added there without its own
        // branch would end up printing.
        main->print();
    }
    return true;
}

}  // namespace zv::app
