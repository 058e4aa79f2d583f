// The keys, buttons and link clicks the shell keeps from the page, and the
// count at the start of a page's title.
#include "platform/page_input.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

// The flags left out of these initializers stay off. Designated initializers must follow the order
// in which Modifiers declares its members, so ctrl comes before shift and before alt.
constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr Modifiers kCtrlAlt{.ctrl = true, .alt = true};
constexpr Modifiers kSuper{.super = true};

// The modifiers have to match as a whole, not just include the needed one: Alt+Left goes back, but
// Ctrl+Alt+Left does not, and Shift+Escape does not stop the load.
TEST(PageInput, KeysTheShellKeeps) {
    struct Case {
        BrowserKey key;
        Modifiers mods;
        // Empty means the shell takes no action of its own for the key.
        std::optional<PageAction> action;
    };
    const Case cases[] = {
        {BrowserKey::F5, kNone, PageAction::Reload},
        {BrowserKey::F5, kShift, PageAction::ReloadFromNetwork},
        {BrowserKey::F5, kCtrl, PageAction::ReloadFromNetwork},
        {BrowserKey::F5, kAlt, std::nullopt},
        {BrowserKey::R, kCtrlShift, PageAction::ReloadFromNetwork},
        {BrowserKey::R, kCtrl, std::nullopt},  // the menu's Reload
        {BrowserKey::R, kNone, std::nullopt},  // typing
        {BrowserKey::R, kShift, std::nullopt},
        {BrowserKey::Escape, kNone, PageAction::Stop},
        {BrowserKey::Escape, kShift, std::nullopt},
        {BrowserKey::F11, kNone, PageAction::ToggleFullscreen},
        {BrowserKey::F11, kCtrl, std::nullopt},
        {BrowserKey::Left, kAlt, PageAction::Back},
        {BrowserKey::Right, kAlt, PageAction::Forward},
        {BrowserKey::Left, kNone, std::nullopt},  // moving the caret
        {BrowserKey::Right, kCtrl, std::nullopt},
        {BrowserKey::Left, kCtrlAlt, std::nullopt},  // the desktop's workspace switch
        {BrowserKey::Left, kSuper, std::nullopt},
        {BrowserKey::Other, kNone, std::nullopt},
        {BrowserKey::Other, kCtrlShift, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(action_for_key(c.key, c.mods), c.action)
            << static_cast<int>(c.key) << " ctrl=" << c.mods.ctrl << " shift=" << c.mods.shift
            << " alt=" << c.mods.alt;
}

TEST(PageInput, MouseButtonsForHistory) {
    EXPECT_EQ(action_for_button(8), PageAction::Back);
    EXPECT_EQ(action_for_button(9), PageAction::Forward);
    // 7 and 10 sit right beside the two history buttons, so a range that is one too wide at either
    // end fails here.
    for (std::uint32_t b : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u})
        EXPECT_EQ(action_for_button(b), std::nullopt) << b;
}

// Button 2 asks for a new window with or without a modifier. Button 1 asks only when Ctrl or Shift
// is held, and the two together still count.
TEST(PageInput, ClicksThatAskForANewWindow) {
    EXPECT_TRUE(click_asks_new_window(2, kNone));
    EXPECT_TRUE(click_asks_new_window(2, kShift));
    EXPECT_TRUE(click_asks_new_window(1, kCtrl));
    EXPECT_TRUE(click_asks_new_window(1, kShift));
    EXPECT_TRUE(click_asks_new_window(1, kCtrlShift));
    EXPECT_FALSE(click_asks_new_window(1, kNone));
    EXPECT_FALSE(
        click_asks_new_window(1, kAlt));  // a download in some browsers; here a plain click
    // Ctrl has its meaning only together with button 1: with button 3 the same modifier asks for
    // nothing.
    EXPECT_FALSE(click_asks_new_window(3, kCtrl));
    EXPECT_FALSE(
        click_asks_new_window(0, kNone));  // no button: a link followed by script or keyboard
}

TEST(PageInput, CountAtTheStartOfATitle) {
    struct Case {
        const char* title;
        // Empty is not the same as zero: "(0) Inbox" states a count of 0, while "Zorvane" states
        // none.
        std::optional<std::int64_t> count;
    };
    // A count is digits alone between parentheses at the very first character, with a space or the
    // end of the title after them: "(12)" gives 12, but "(3)Inbox" and " (3) Inbox" give nothing.
    // Leading zeros are decimal, so "(007)" is 7. The largest 64-bit value is still read, and one
    // more gives nothing instead of wrapping or stopping at the limit.
    const Case cases[] = {
        {"(3) Inbox", 3},
        {"(0) Inbox", 0},
        {"(12)", 12},
        {"(007) Deals", 7},
        {"(9223372036854775807) Many", 9223372036854775807},
        {"(9223372036854775808) Too many", std::nullopt},
        {"Pipeline (3) - Zorvane", std::nullopt},  // not at the start
        {"Zorvane", std::nullopt},
        {"", std::nullopt},
        {"()", std::nullopt},
        {"() Inbox", std::nullopt},
        {"(3)Inbox", std::nullopt},
        {"(3 Inbox", std::nullopt},
        {"(-3) Inbox", std::nullopt},
        {"(+3) Inbox", std::nullopt},
        {"(3.5) Inbox", std::nullopt},
        {" (3) Inbox", std::nullopt},
        {"(99+) Inbox", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(leading_count(c.title), c.count) << c.title;
}

}  // namespace
}  // namespace zv::platform
