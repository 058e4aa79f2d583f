// Fuzz target for the theme decision. GTK_THEME and the theme name come from
// the user's environment and settings, the colour scheme from whatever owns
// the portal's name on the session bus: nothing may crash it, and a theme
// forced with a variant decides alone, whatever the other settings say.
#include "platform/desktop_theme.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    zv::platform::ThemeSignals s;
    if (data[0] & 1) s.portal_color_scheme = data[1];
    s.prefer_dark = (data[0] & 2) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto cut = rest.find('\0');
    s.theme_override = std::string(rest.substr(0, cut));
    if (cut != std::string_view::npos) s.theme_name = std::string(rest.substr(cut + 1));
    const bool dark = zv::platform::is_dark(s);
    if (s.theme_override.find(':') != std::string::npos) {
        auto others = s;
        others.portal_color_scheme = dark ? 2u : 1u;
        others.prefer_dark = !dark;
        others.theme_name = dark ? "Adwaita" : "Adwaita-dark";
        if (zv::platform::is_dark(others) != dark) std::abort();
    }
    return 0;
}
