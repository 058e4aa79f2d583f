#include "platform/page_input.hpp"

#include <charconv>

namespace zv::platform {

std::optional<PageAction> action_for_key(BrowserKey key, Modifiers mods) {
    const bool none = !mods.ctrl && !mods.shift && !mods.alt && !mods.super;
    const Modifiers alt_only{.alt = true};
    const Modifiers shift_only{.shift = true};
    const Modifiers ctrl_shift{.ctrl = true, .shift = true};
    switch (key) {
        case BrowserKey::F5:
            if (none) return PageAction::Reload;
            if (mods == shift_only || mods == Modifiers{.ctrl = true})
                return PageAction::ReloadFromNetwork;
            return std::nullopt;
        case BrowserKey::R:
            // Ctrl+R alone is the menu's Reload.
            if (mods == ctrl_shift) return PageAction::ReloadFromNetwork;
            return std::nullopt;
        case BrowserKey::F11:
            if (none) return PageAction::ToggleFullscreen;
            return std::nullopt;
        case BrowserKey::Escape:
            if (none) return PageAction::Stop;
            return std::nullopt;
        case BrowserKey::Left:
            if (mods == alt_only) return PageAction::Back;
            return std::nullopt;
        case BrowserKey::Right:
            if (mods == alt_only) return PageAction::Forward;
            return std::nullopt;
        case BrowserKey::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PageAction> action_for_button(std::uint32_t button) {
    if (button == 8) return PageAction::Back;
    if (button == 9) return PageAction::Forward;
    return std::nullopt;
}

bool click_asks_new_window(std::uint32_t button, Modifiers mods) {
    if (button == 2) return true;
    return button == 1 && (mods.ctrl || mods.shift);
}

std::optional<std::int64_t> leading_count(std::string_view title) {
    if (title.size() < 3 || title.front() != '(') return std::nullopt;
    const auto close = title.find(')');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    const std::string_view digits = title.substr(1, close - 1);
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    if (close + 1 < title.size() && title[close + 1] != ' ') return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

}  // namespace zv::platform
