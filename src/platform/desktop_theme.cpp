#include "platform/desktop_theme.hpp"

#include <string_view>

#include "support/text.hpp"

namespace zv::platform {

namespace {

bool ends_in_dark(std::string_view name) {
    constexpr std::string_view kSuffix = "-dark";
    return name.size() >= kSuffix.size() &&
           text::ascii_iequals(name.substr(name.size() - kSuffix.size()), kSuffix);
}

}  // namespace

bool is_dark(const ThemeSignals& signals) {
    std::string_view name = signals.theme_name;
    if (!signals.theme_override.empty()) {
        const std::string_view forced = signals.theme_override;
        const auto colon = forced.find(':');
        // A variant named with the theme decides alone; without one the
        // toolkit still follows its dark-variant setting.
        if (colon != std::string_view::npos)
            return text::ascii_iequals(forced.substr(colon + 1), "dark");
        name = forced;
    } else if (signals.portal_color_scheme == 1u) {
        return true;
    } else if (signals.portal_color_scheme == 2u) {
        return false;
    }
    return signals.prefer_dark || ends_in_dark(name);
}

}  // namespace zv::platform
