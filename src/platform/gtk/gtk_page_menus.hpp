#pragma once
// GTK widgets for menus made by pages (window menu bars, popups, the tray's menu).
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/shell.hpp"

namespace zv::platform::gtk {

struct PageMenuHandlers {
    PageMenuActivate activate;                       // the page's items, by id
    std::function<void(PredefinedItem)> predefined;  // the shell's standard items
};

// Appends `menu`'s items to `shell` (a menu bar or a menu); picks go to
// `handlers`. `accel` (may be null) gets the items' shortcuts.
void fill_page_menu(GtkMenuShell* shell, const PageMenu& menu, GtkAccelGroup* accel,
                    std::shared_ptr<PageMenuHandlers> handlers);

}  // namespace zv::platform::gtk
