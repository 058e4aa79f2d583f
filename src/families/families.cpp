/*
 * Registers seven command families with the bridge, each under its own name; every factory but the
 * window one is handed the same context to build from.
 */
#include "families/families.hpp"

namespace zv::families {

void register_builtin_families(const FamilyContext& ctx) {
    ctx.bridge.register_family("window", window_family());
    ctx.bridge.register_family("resources", resources_family(ctx));
    ctx.bridge.register_family("webview", webview_family(ctx));
    ctx.bridge.register_family("path", path_family(ctx));
    ctx.bridge.register_family("image", image_family(ctx));
    ctx.bridge.register_family("menu", menu_family(ctx));
    ctx.bridge.register_family("tray", tray_family(ctx));
}

}  // namespace zv::families
