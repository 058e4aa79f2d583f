/*
 * Turns a menu description into a GTK menu bar and turns shortcut texts into GDK key values and
 * modifiers. One table gives the standard items their label and shortcut, and both the bar builder
 * and the lookup for other callers read it, so the two cannot disagree. Picking an item, by
 * pointer or by shortcut, emits its "activate" signal, which passes a copy of the item to the one
 * callback the whole bar shares. A description has to pass the validation before it is built,
 * because the builder dereferences the command of an item that is not predefined.
 */
#include "platform/gtk/gtk_menu.hpp"

#include <sstream>
#include <vector>

#include "platform/menu_label.hpp"

namespace zv::platform::gtk {

namespace {

// Both pointers refer to string literals, so a look can be copied and kept without owning
// anything.
struct PredefinedLook {
    const char* label;        // access letters marked with '&', as every menu label
    const char* accelerator;  // nullptr = none
};

// Labels, access letters and shortcuts a Linux desktop user expects for the
// standard items. The letters are those Windows shows for the same word where
// it shows one; Quit is Exit there, and keeps the Q of GTK's own Quit.
PredefinedLook look(PredefinedItem item) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when an item is added.
    switch (item) {
        case PredefinedItem::Undo:
            return {"&Undo", "CmdOrCtrl+Z"};
        case PredefinedItem::Redo:
            return {"&Redo", "CmdOrCtrl+Shift+Z"};
        case PredefinedItem::Cut:
            return {"Cu&t", "CmdOrCtrl+X"};
        case PredefinedItem::Copy:
            return {"&Copy", "CmdOrCtrl+C"};
        case PredefinedItem::Paste:
            return {"&Paste", "CmdOrCtrl+V"};
        case PredefinedItem::SelectAll:
            return {"Select &All", "CmdOrCtrl+A"};
        case PredefinedItem::Minimize:
            return {"&Minimize", nullptr};
        case PredefinedItem::Maximize:
            return {"Ma&ximize", nullptr};
        case PredefinedItem::Fullscreen:
            return {"Toggle &Full Screen", "F11"};
        case PredefinedItem::Hide:
            return {"&Hide", nullptr};
        case PredefinedItem::HideOthers:
            return {"Hide &Others", nullptr};
        case PredefinedItem::ShowAll:
            return {"&Show All", nullptr};
        case PredefinedItem::CloseWindow:
            return {"&Close", "CmdOrCtrl+W"};
        case PredefinedItem::Quit:
            return {"&Quit", "CmdOrCtrl+Q"};
        case PredefinedItem::About:
            return {"&About", nullptr};
        case PredefinedItem::Separator:
            return {"", nullptr};
    }
    // Reached only by a value outside the enumerators: an empty label and no shortcut.
    return {"", nullptr};
}

// One per item, owned by its signal connection. The item is a copy, so the menu description may go
// once the bar is built; the callback is only borrowed from the bar.
struct Activation {
    MenuItem item;
    std::function<void(const MenuItem&)>* activate;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* a = static_cast<Activation*>(data);
    (*a->activate)(a->item);
}

}  // namespace

// The last part is the key and the ones before it are modifiers in any letter case:
// "CmdOrCtrl+Shift+Z" gives the control and shift masks with the key z. An unknown modifier or key
// name rejects the whole text.
std::optional<Accelerator> parse_accelerator(const std::string& text) {
    Accelerator acc;
    std::stringstream in(text);
    std::string part;
    std::vector<std::string> parts;
    while (std::getline(in, part, '+')) parts.push_back(part);
    // Empty text yields no parts, and "Ctrl++" yields "Ctrl" and an empty part, so both are
    // refused; the plus key has to be written by its GDK name, as in "Ctrl+plus".
    if (parts.empty() || parts.back().empty()) return std::nullopt;
    int mods = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string m = parts[i];
        for (auto& c : m) c = static_cast<char>(g_ascii_tolower(c));
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
            mods |= GDK_CONTROL_MASK;
        else if (m == "shift")
            mods |= GDK_SHIFT_MASK;
        else if (m == "alt" || m == "option")
            mods |= GDK_MOD1_MASK;
        else if (m == "super" || m == "meta" || m == "cmd" || m == "command")
            mods |= GDK_SUPER_MASK;
        else
            return std::nullopt;
    }
    const std::string& key = parts.back();
    // A single character is lowered, so "Ctrl+Z" means the same as "Ctrl+z" and shift counts only
    // when it is named. Longer keys, such as "F11", must be spelled as GDK spells them.
    if (key.size() == 1) {
        acc.key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
    } else {
        acc.key = gdk_keyval_from_name(key.c_str());
        if (acc.key == GDK_KEY_VoidSymbol || acc.key == 0) return std::nullopt;
    }
    acc.modifiers = static_cast<GdkModifierType>(mods);
    return acc;
}

std::optional<std::string> predefined_accelerator(PredefinedItem item) {
    if (const char* a = look(item).accelerator) return std::string(a);
    return std::nullopt;
}

Result<void> validate_menu(const MenuBar& bar) {
    // Equal answers mean that both are set or neither is; the first such item ends the check, and
    // the error names its menu.
    for (const auto& menu : bar.menus)
        for (const auto& item : menu.items)
            if (item.predefined.has_value() == item.command.has_value())
                return fail("menu item in `" + menu.title +
                            "` must be either predefined or a command");
    return {};
}

GtkWidget* build_menu_bar(const MenuBar& bar, GtkAccelGroup* accel,
                          std::function<void(const MenuItem&)> activate) {
    // The bar is returned with a floating reference, which the container it is added to takes
    // over.
    GtkWidget* menubar = gtk_menu_bar_new();
    // The activation closure lives as long as the menu bar.
    auto* shared = new std::function<void(const MenuItem&)>(std::move(activate));
    g_object_set_data_full(G_OBJECT(menubar), "zv-activate", shared, [](gpointer p) {
        delete static_cast<std::function<void(const MenuItem&)>*>(p);
    });
    for (const auto& menu : bar.menus) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(menu.title).c_str());
        gtk_widget_set_sensitive(top, menu.enabled);
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        for (const auto& item : menu.items) {
            GtkWidget* w = nullptr;
            std::optional<std::string> shortcut;
            // Separators get no handler and no shortcut, so they leave the loop before either is
            // set up.
            if (item.predefined && *item.predefined == PredefinedItem::Separator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(sub), gtk_separator_menu_item_new());
                continue;
            }
            if (item.predefined) {
                const auto l = look(*item.predefined);
                w = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(l.label).c_str());
                if (l.accelerator) shortcut = l.accelerator;
            } else {
                w = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.command->label).c_str());
                gtk_widget_set_sensitive(w, item.command->enabled);
                shortcut = item.command->accelerator;
            }
            // A shortcut that does not parse is dropped without an error, and the item still works
            // from the menu. GTK_ACCEL_VISIBLE makes GTK print the shortcut beside the label.
            if (shortcut) {
                if (auto acc = parse_accelerator(*shortcut))
                    gtk_widget_add_accelerator(w, "activate", accel, acc->key, acc->modifiers,
                                               GTK_ACCEL_VISIBLE);
            }
            // Further shortcuts trigger the same item but carry no visible flag, so the menu shows
            // just the main one.
            if (item.command)
                for (const auto& more : item.command->more_accelerators)
                    if (auto acc = parse_accelerator(more))
                        gtk_widget_add_accelerator(w, "activate", accel, acc->key, acc->modifiers,
                                                   static_cast<GtkAccelFlags>(0));
            // Freed by the connection's destroy notice when the item's handler goes.
            auto* a = new Activation{item, shared};
            g_signal_connect_data(
                w, "activate", G_CALLBACK(on_activate), a,
                [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); },
                static_cast<GConnectFlags>(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), w);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
    }
    return menubar;
}

void show_about(GtkWindow* parent) {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_window_set_transient_for(GTK_WINDOW(about), parent);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    // The dialog is shown without waiting for an answer, so this handler is what destroys it,
    // whichever response closes it.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

}  // namespace zv::platform::gtk
