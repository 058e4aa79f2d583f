// Fuzz target for the theme decision. GTK_THEME and the theme name come from
// the user's environment and settings, the colour scheme from whatever owns
// the portal's name on the session bus: nothing may crash it, and a theme
// forced with a variant decides alone, whatever the other settings say.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/desktop_theme.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    using zv::platform::Theme;
    zv::platform::ThemeSignals s;
    if (data[0] & 1) s.portal_color_scheme = data[1];
    s.prefer_dark = (data[0] & 2) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const auto cut = rest.find('\0');
    s.theme_override = std::string(rest.substr(0, cut));
    if (cut != std::string_view::npos) s.theme_name = std::string(rest.substr(cut + 1));
    const Theme theme = zv::platform::theme_from(s);
    if (theme != Theme::Light && theme != Theme::Dark) std::abort();
    if (s.theme_override.find(':') != std::string::npos) {
        auto others = s;
        others.portal_color_scheme = theme == Theme::Dark ? 2u : 1u;
        others.prefer_dark = theme == Theme::Light;
        others.theme_name = theme == Theme::Light ? "Adwaita-dark" : "Adwaita";
        if (zv::platform::theme_from(others) != theme) std::abort();
    }
    return 0;
}
