// The application menu and its Home and Reload commands.
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace zv::app {
namespace {

using navigation::testing::ShellWithMain;
using platform::PredefinedItem;

// An item holds either a command or a predefined entry, so predefined is read only when command is
// empty. A command becomes its id with the details in brackets, such as
// reload(&Reload,CmdOrCtrl+R), with a disabled mark before the accelerator.
std::string describe(const platform::MenuItem& item) {
    if (item.command) {
        const auto& c = *item.command;
        return c.id + "(" + c.label + (c.enabled ? "" : ",disabled") +
               (c.accelerator ? "," + *c.accelerator : "") + ")";
    }
    switch (*item.predefined) {
        using enum PredefinedItem;
        case Undo:
            return "undo";
        case Redo:
            return "redo";
        case Cut:
            return "cut";
        case Copy:
            return "copy";
        case Paste:
            return "paste";
        case SelectAll:
            return "select-all";
        case Minimize:
            return "minimize";
        case Maximize:
            return "maximize";
        case Fullscreen:
            return "fullscreen";
        case Hide:
            return "hide";
        case HideOthers:
            return "hide-others";
        case ShowAll:
            return "show-all";
        case CloseWindow:
            return "close-window";
        case Quit:
            return "quit";
        case About:
            return "about";
        case Separator:
            return "-";
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case; this
    // return catches values outside the list.
    return "?";
}

// One line per menu: "title: item item …".
std::vector<std::string> describe(const platform::MenuBar& bar) {
    // Separators are printed too, so comparing these lines checks the grouping and order of the
    // items as well as their presence.
    std::vector<std::string> lines;
    for (const auto& menu : bar.menus) {
        std::string line = menu.title + (menu.enabled ? "" : " (disabled)") + ":";
        for (const auto& item : menu.items) line += " " + describe(item);
        lines.push_back(line);
    }
    return lines;
}

TEST(AppMenu, FourMenusInOrder) {
    using V = std::vector<std::string>;
    // These menus do not depend on a home address, so both variants below are compared with the
    // same lines.
    const V common_first = {
        "&Zorvane: about - hide hide-others show-all - quit",
        "&Edit: undo redo - cut copy paste select-all",
    };
    const std::string window = "&Window: minimize maximize - close-window";

    auto with_home = build_app_menu("Zorvane", true);
    ASSERT_TRUE(with_home.has_value());
    EXPECT_EQ(describe(*with_home),
              (V{common_first[0], common_first[1],
                 "&View: home(&Home,CmdOrCtrl+Shift+H) reload(&Reload,CmdOrCtrl+R) - fullscreen",
                 window}));

    // Without a home address the View menu loses Home and Reload together with the separator after
    // them, so it does not open with a stray line.
    auto without_home = build_app_menu("Zorvane", false);
    ASSERT_TRUE(without_home.has_value());
    EXPECT_EQ(describe(*without_home),
              (V{common_first[0], common_first[1], "&View: fullscreen", window}));

    auto renamed = build_app_menu("Acme CRM", true);
    ASSERT_TRUE(renamed.has_value());
    // The leading ampersand is added by the menu builder and makes the first letter the access
    // key.
    EXPECT_EQ(renamed->menus.front().title, "&Acme CRM");
    // An ampersand of the name is shown as one, not taken as the access letter.
    auto ampersand = build_app_menu("R&D CRM", true);
    ASSERT_TRUE(ampersand.has_value());
    EXPECT_EQ(ampersand->menus.front().title, "&R&&D CRM");
}

// The base is built first, so the shell and its main window exist before the handler is attached.
// The address matches the fixture's default home.
struct MenuShell : ShellWithMain {
    MenuShell() {
        shell.on_menu_command(make_menu_command_handler(
            shell, *navigation::home_url_from("https://app.zorvane.com/")));
    }
};

TEST(MenuCommands, HomeReturnsTheMainWindowToTheConfiguredAddress) {
    // On a first start the main window opens the first-run address; Home still
    // goes to the configured one.
    navigation::testing::ShellWithMain s(
        navigation::testing::home(),
        "https://app.zorvane.com/"
        "login?utm_source=desktop&utm_campaign=zorvane-desktop&utm_medium=windows");
    // MenuShell cannot be given a first address, so this test attaches the handler itself.
    s.shell.on_menu_command(make_menu_command_handler(s.shell, *navigation::testing::home()));
    ASSERT_TRUE(s.main->try_navigate("https://app.zorvane.com/deals/7"));
    s.shell.activate_menu("home");
    // The move to the deal page is missing from this list: navigations records what the program
    // orders, not what try_navigate does on behalf of the page.
    EXPECT_EQ(s.main->navigations, std::vector<std::string>{"https://app.zorvane.com/"});
    EXPECT_EQ(s.main->url, "https://app.zorvane.com/");
    // Home must be a native navigation, so it does not rely on a page able to run scripts.
    EXPECT_TRUE(s.main->evaluated.empty());
}

TEST(MenuCommands, ReloadReloadsWhateverTheMainWindowShows) {
    MenuShell s;
    ASSERT_TRUE(s.main->try_navigate("https://app.zorvane.com/deals/7"));
    s.shell.activate_menu("reload");
    // Reload is a script run in the page. The in-memory window only records it, so the address
    // stays and no navigation is added.
    EXPECT_EQ(s.main->evaluated, std::vector<std::string>{"window.location.reload()"});
    EXPECT_TRUE(s.main->navigations.empty());
    EXPECT_EQ(s.main->url, "https://app.zorvane.com/deals/7");
}

TEST(MenuCommands, ReloadWithoutALiveDocumentLoadsTheAddressNatively) {
    // After a crash or on an error page no script runs; the page's own reload
    // would silently do nothing.
    MenuShell s;
    ASSERT_TRUE(s.main->try_navigate("https://app.zorvane.com/deals/7"));
    // This flag makes the handler choose the native path, which needs the current address because
    // there is no page left to reload itself.
    s.main->live_document = false;
    s.shell.activate_menu("reload");
    EXPECT_TRUE(s.main->evaluated.empty());
    EXPECT_EQ(s.main->reloaded, std::vector<std::string>{"https://app.zorvane.com/deals/7"});
    // Once the page lives again, Reload is the page's own again.
    s.shell.activate_menu("reload");
    // The test never sets live_document back, so the native reload must have done that for the
    // second command to reach the script path.
    EXPECT_EQ(s.main->evaluated, std::vector<std::string>{"window.location.reload()"});
    EXPECT_EQ(s.main->reloaded.size(), 1u);
}

TEST(MenuCommands, ActOnTheMainWindowWhenAPopupHasFocus) {
    MenuShell s;
    auto answer = s.shell.request_new_window("main", "https://accounts.google.com/signin");
    // The popup has to be created inside the shell; any other answer would leave no second window
    // to tell apart from the main one.
    ASSERT_EQ(answer.kind, platform::NewWindowAnswer::Kind::Create);
    auto* popup = s.shell.window(answer.window->label());
    s.shell.activate_menu("reload");
    s.shell.activate_menu("home");
    // One entry in each list shows that both commands reached the main window, and the popup's
    // empty lists show that neither was sent twice.
    EXPECT_EQ(s.main->evaluated.size(), 1u);
    EXPECT_EQ(s.main->navigations.size(), 1u);
    EXPECT_TRUE(popup->evaluated.empty());
    EXPECT_TRUE(popup->navigations.empty());
    EXPECT_EQ(popup->url, "https://accounts.google.com/signin");
}

TEST(MenuCommands, OtherIdsAndMissingMainAreIgnored) {
    MenuShell s;
    // Ids are matched exactly, so a change of case or a trailing space is enough to miss. The
    // names copy and fullscreen belong to predefined items, which this handler does not serve.
    for (const char* id : {"", "copy", "HOME", "Reload", "home ", "fullscreen"}) {
        s.shell.activate_menu(id);
    }
    EXPECT_TRUE(s.main->evaluated.empty());
    EXPECT_TRUE(s.main->navigations.empty());

    // Both paths are made to fail, so Home and Reload each meet an error that must not escape the
    // handler.
    s.main->fail_navigate = true;
    s.main->fail_eval = true;
    s.shell.activate_menu("home");  // failures are dropped
    s.shell.activate_menu("reload");

    // With the main window closed, the handler must cope with finding none. The test makes no
    // further use of s.main and passes if both commands simply return.
    s.shell.user_close("main");
    s.shell.activate_menu("home");
    s.shell.activate_menu("reload");
}

}  // namespace
}  // namespace zv::app
