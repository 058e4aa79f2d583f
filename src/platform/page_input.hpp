#pragma once
// The keys, buttons and clicks a browser keeps for itself rather than handing
// them to the page: history, reload, stop, full screen, and the clicks on a
// link that ask for a new window. Platform-free: a backend maps its own key
// codes and modifier bits onto these.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::platform {

struct Modifiers {
    bool ctrl = false, shift = false, alt = false, super = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// The few keys that matter here; everything else is Other.
enum class BrowserKey { F5, F11, Escape, Left, Right, R, Other };

enum class PageAction { Back, Forward, Reload, ReloadFromNetwork, Stop, ToggleFullscreen };

// What a key press means to the shell, or nothing when it belongs to the page.
// Escape means Stop only; whether there is a load to stop (or a full screen to
// leave) is the caller's to know.
std::optional<PageAction> action_for_key(BrowserKey key, Modifiers mods);

// What a press of a mouse button means (X11 numbering: 8 back, 9 forward).
std::optional<PageAction> action_for_button(std::uint32_t button);

// Whether a click on a link asks for a new window, as a browser's new tab or
// window: the middle button, or the main button with Ctrl or Shift.
bool click_asks_new_window(std::uint32_t button, Modifiers mods);

// The count a page shows at the start of its title, as mail and chat pages do
// ("(3) Inbox"): "(N)" first, then a space or the end. Nothing when the title
// does not start so, or the number does not fit.
std::optional<std::int64_t> leading_count(std::string_view title);

}  // namespace zv::platform
