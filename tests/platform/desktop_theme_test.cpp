#include "platform/desktop_theme.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(DesktopTheme, TheFirstSettingThatSpeaksDecides) {
    constexpr bool L = false, D = true;
    struct Case {
        std::optional<std::uint32_t> portal;
        std::string forced;
        bool prefer_dark;
        std::string name;
        bool dark;
    };
    const Case cases[] = {
        // Nothing set: light.
        {std::nullopt, "", false, "", L},
        {std::nullopt, "", false, "Adwaita", L},
        // The toolkit's own settings.
        {std::nullopt, "", true, "Adwaita", D},
        {std::nullopt, "", false, "Adwaita-dark", D},
        {std::nullopt, "", false, "Arc-DARK", D},
        {std::nullopt, "", false, "dark", L},  // a name, not a dark variant of one
        {std::nullopt, "", false, "Darkness", L},
        // The portal's preference outranks them; "no preference" leaves them be.
        {1u, "", false, "Adwaita", D},
        {2u, "", true, "Adwaita-dark", L},
        {0u, "", true, "Adwaita", D},
        {0u, "", false, "Adwaita", L},
        {7u, "", false, "Adwaita-dark", D},  // an unknown value says nothing
        // A theme forced on the process outranks everything when it names a variant...
        {1u, "Adwaita:light", true, "Adwaita-dark", L},
        {2u, "Adwaita:dark", false, "Adwaita", D},
        {std::nullopt, "Adwaita:DARK", false, "", D},
        {std::nullopt, "Adwaita:", true, "", L},
        // ...and otherwise replaces the name, the dark-variant setting still counting.
        {1u, "Adwaita", false, "Adwaita-dark", L},
        {std::nullopt, "Yaru-dark", false, "Adwaita", D},
        {std::nullopt, "Adwaita", true, "", D},
    };
    for (const auto& c : cases) {
        ThemeSignals s{c.portal, c.forced, c.prefer_dark, c.name};
        EXPECT_EQ(is_dark(s), c.dark) << c.portal.value_or(99) << " '" << c.forced << "' "
                                      << c.prefer_dark << " '" << c.name << "'";
    }
}

}  // namespace
}  // namespace zv::platform
