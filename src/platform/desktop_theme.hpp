#pragma once
// Light or dark: what the desktop's settings say, decided in one place for
// every backend. The settings themselves are read by the backend.
#include <cstdint>
#include <optional>
#include <string>

namespace zv::platform {

struct ThemeSignals {
    // The settings portal's org.freedesktop.appearance color-scheme:
    // 0 no preference, 1 prefer dark, 2 prefer light; nothing without a portal.
    std::optional<std::uint32_t> portal_color_scheme;
    // GTK_THEME from the environment ("Name" or "Name:variant"); empty when unset.
    std::string theme_override;
    bool prefer_dark = false;  // gtk-application-prefer-dark-theme
    std::string theme_name;    // gtk-theme-name, e.g. "Adwaita-dark"
};

// Whether the program is drawn dark, in this order: a theme forced on the
// process by the environment; the portal's preference when it states one; the
// toolkit's dark-variant setting; a theme whose name ends in "-dark". Else light.
bool is_dark(const ThemeSignals& signals);

}  // namespace zv::platform
