#pragma once
// A window definition: the settings a window is built from. Plain data; the
// configuration record holds one per declared window.
#include <cstdint>
#include <optional>
#include <string>

namespace zv::platform {

struct Rgba {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowDefinition {
    std::string label;
    bool create = true;
    // An external absolute URL ("https://…"), or a path into the built-in front-end files.
    std::string url = "index.html";
    std::string title;
    double width = 800, height = 600;  // inner size, logical pixels
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
    bool transparent = false, always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<Rgba> background_color;
    std::optional<std::string> data_directory;
};

}  // namespace zv::platform
