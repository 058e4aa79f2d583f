#pragma once
// Builds GTK menu bars from the shell's menu description.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace zv::platform::gtk {

// Parses "CmdOrCtrl+Shift+H" style shortcuts; nothing when the text is not understood.
struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};
std::optional<Accelerator> parse_accelerator(const std::string& text);

Result<void> validate_menu(const MenuBar& bar);

// The shortcut a Linux desktop user expects for a standard item, if any.
std::optional<std::string> predefined_accelerator(PredefinedItem item);

// One menu bar for one window; `activate` is called for every item the user picks.
GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel,
                          std::function<void(const MenuItem&)> activate);

void show_about(GtkWindow* parent);

}  // namespace zv::platform::gtk
