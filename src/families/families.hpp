#pragma once
// The window shell's built-in command families for local pages beyond the
// bridge's core ones: windows, web views, paths, images, menus, the tray
// icon, and the owned-resource table they share.
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/families.hpp"
#include "platform/shell.hpp"

namespace zv::families {

struct FamilyContext {
    bridge::Bridge& bridge;
    platform::Shell& shell;
    std::string identifier;  // the application's, for its own folders
};

// The read-only window queries: the caller's window, the others, the desktop.
bridge::Family window_family();
bridge::Family resources_family(const FamilyContext& ctx);
bridge::Family webview_family(const FamilyContext& ctx);
bridge::Family path_family(const FamilyContext& ctx);
bridge::Family image_family(const FamilyContext& ctx);
bridge::Family menu_family(const FamilyContext& ctx);
bridge::Family tray_family(const FamilyContext& ctx);

// Registers all of the above with the bridge. Before the first window.
void register_builtin_families(const FamilyContext& ctx);

}  // namespace zv::families
