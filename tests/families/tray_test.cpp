/*
 * Sends tray commands through the shared menu fixture and compares the answers with the icons that
 * the in-memory shell holds. Creating an icon answers with a pair of resource id and icon id: the
 * setters take the first, the lookup and removal by id take the second. Tests make an icon, fetch
 * it through only_icon, then run commands and look at the options and menu it now has. The later
 * tests cover the other direction, where clicks and menu choices travel from the icon to the page
 * as events, and the ways an icon's life ends.
 */
#include <gtest/gtest.h>

#include "menu_fixture.hpp"
#include "support/utf8_path.hpp"
#include "utf8_names.hpp"

namespace zv::families::testing {
namespace {

using platform::TrayIconEvent;

class TrayTest : public FamilyTest {
  protected:
    // For tests holding a single icon. A wrong count is recorded but does not stop the test; with
    // no icon at all, `at` throws instead of reading past the end. The reference is to the icon
    // itself, so later commands show through it until the icon is removed.
    platform::memory::MemoryTrayIcon& only_icon() {
        EXPECT_EQ(shell.tray_icons.size(), 1u);
        return *shell.tray_icons.at(0);
    }
};

TEST_F(TrayTest, NewIconCarriesItsOptionsAndIsFoundById) {
#ifdef _WIN32
    GTEST_SKIP() << "its folder paths are POSIX absolute paths, which are relative on Windows";
#endif
    // The icon goes into the options as the id of an image resource, not as pixels.
    const auto icon = image(4, 4);
    const json made = ok("tray|new", {{"options",
                                       {{"id", "status"},
                                        {"icon", icon},
                                        {"tooltip", "Zorvane"},
                                        {"title", "CRM"},
                                        {"tempDirPath", "/tmp"},
                                        {"iconAsTemplate", true},
                                        {"menuOnLeftClick", false}}}});
    EXPECT_EQ(made[1], "status");
    auto& tray = only_icon();
    ASSERT_TRUE(tray.options.icon);
    EXPECT_EQ(tray.options.icon->width, 4u);
    EXPECT_EQ(tray.options.tooltip, "Zorvane");
    EXPECT_EQ(tray.options.title, "CRM");
    EXPECT_EQ(tray.options.temp_dir, std::filesystem::path("/tmp"));
    // The lookup answers with the same resource id that creation gave, and with null, not an
    // error, for an unknown icon id.
    EXPECT_EQ(ok("tray|get_by_id", {{"id", "status"}}), made[0]);
    EXPECT_EQ(ok("tray|get_by_id", {{"id", "other"}}), nullptr);

    // Ids are unique; a made-up one is given when the page names none.
    EXPECT_NE(error("tray|new", {{"options", {{"id", "status"}}}}).find("exists already"),
              std::string::npos);
    // Options may be left out altogether. The made-up id only has to be a non-empty string, so its
    // form can change freely.
    const json second = ok("tray|new");
    EXPECT_TRUE(second[1].is_string() && !second[1].get<std::string>().empty());
    EXPECT_EQ(shell.tray_icons.size(), 2u);

    ok("tray|remove_by_id", {{"id", "status"}});
    ok("tray|remove_by_id", {{"id", "status"}});  // gone already: nothing to do
    EXPECT_EQ(ok("tray|get_by_id", {{"id", "status"}}), nullptr);
    EXPECT_EQ(shell.tray_icons.size(), 1u);
    // The id is free again.
    ok("tray|new", {{"options", {{"id", "status"}}}});
}

TEST_F(TrayTest, SettersChangeTheIcon) {
#ifdef _WIN32
    GTEST_SKIP() << "its folder paths are POSIX absolute paths, which are relative on Windows";
#endif
    const json made = ok("tray|new");
    const auto rid = made[0];
    auto& tray = only_icon();
    // The unequal sides tell height from width.
    ok("tray|set_icon", {{"rid", rid}, {"icon", image(3, 5)}});
    ASSERT_TRUE(tray.options.icon);
    EXPECT_EQ(tray.options.icon->height, 5u);
    // Null takes the icon away, and does the same below for the tooltip and the temporary folder.
    // It is a value of its own: leaving the key out is not the same request.
    ok("tray|set_icon", {{"rid", rid}, {"icon", nullptr}});
    EXPECT_FALSE(tray.options.icon);
    ok("tray|set_icon_with_as_template",
       {{"rid", rid}, {"icon", image(6, 6)}, {"asTemplate", true}});
    EXPECT_EQ(tray.options.icon->width, 6u);
    ok("tray|set_tooltip", {{"rid", rid}, {"tooltip", "Hi"}});
    EXPECT_EQ(tray.options.tooltip, "Hi");
    ok("tray|set_tooltip", {{"rid", rid}, {"tooltip", nullptr}});
    EXPECT_FALSE(tray.options.tooltip);
    ok("tray|set_title", {{"rid", rid}, {"title", "T"}});
    EXPECT_EQ(tray.options.title, "T");
    ok("tray|set_visible", {{"rid", rid}, {"visible", false}});
    EXPECT_FALSE(tray.options.visible);
    ok("tray|set_temp_dir_path", {{"rid", rid}, {"path", "/var/tmp"}});
    EXPECT_EQ(tray.options.temp_dir, std::filesystem::path("/var/tmp"));
    ok("tray|set_temp_dir_path", {{"rid", rid}, {"path", nullptr}});
    EXPECT_FALSE(tray.options.temp_dir);
    // These two settings are checked only for being accepted; no stored state is compared.
    ok("tray|set_icon_as_template", {{"rid", rid}, {"asTemplate", true}});
    ok("tray|set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", true}});
}

TEST_F(TrayTest, TheTemporaryFolderMayBeNamedBeyondAscii) {
    const json made = ok("tray|new");
    auto& tray = only_icon();
    const auto base = std::filesystem::temp_directory_path();
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // The folder is sent as UTF-8 text joined with a slash, whatever separator the system
        // prefers.
        const std::string path = support::utf8_from_path(base) + "/" + std::string(name.utf8);
        ok("tray|set_temp_dir_path", {{"rid", made[0]}, {"path", path}});
        ASSERT_TRUE(tray.options.temp_dir);
        // Both sides are normalized first, so a doubled or different separator does not matter,
        // and the system's own text is then compared.
        EXPECT_EQ(tray.options.temp_dir->lexically_normal().native(),
                  (base / test_names::native_form(name)).lexically_normal().native());
    }
}

TEST_F(TrayTest, BadArgumentsAreRefusedWithTheReason) {
    const json made = ok("tray|new");
    const auto rid = made[0];
    // A live resource that is neither an icon nor a menu, used below to show that an id of the
    // wrong type is refused.
    const json item = ok("menu|new", {{"kind", "MenuItem"}});
    // `key` is the command without its `tray|` prefix, and `contains` is a fragment of the
    // message.
    struct Case {
        std::string key;
        json args;
        // The menu item turns up under two kinds. Claimed as \"Menu\" its id is not found, because
        // the kind does not match the resource; named truthfully as \"MenuItem\" it is found but
        // cannot serve as a tray menu. The title of 1025 characters is one over the limit.
        std::string contains;
    } cases[] = {
        {"new", {{"options", "x"}}, "expected an object"},
        {"new", {{"options", {{"icon", 777}}}}, "resource id 777 not found"},
        {"new", {{"options", {{"title", std::string(1025, 't')}}}}, "longer than 1024"},
        {"new", {{"options", {{"tempDirPath", "relative/dir"}}}}, "absolute folder"},
        {"new", {{"options", {{"iconAsTemplate", "yes"}}}}, "expected a boolean"},
        {"new", {{"options", {{"menu", {item[0], "Menu"}}}}}, "not found"},
        {"get_by_id", json::object(), "missing required key id"},
        {"set_icon", {{"rid", 4242}, {"icon", nullptr}}, "resource id 4242 not found"},
        {"set_icon", {{"rid", item[0]}, {"icon", nullptr}}, "not found"},  // not a tray icon
        {"set_menu", {{"rid", rid}, {"menu", {item[0], "MenuItem"}}}, "a menu or a submenu"},
        {"set_menu", {{"rid", rid}, {"menu", "menu"}}, "[rid, kind] pair"},
        {"set_visible", {{"rid", rid}}, "missing required key visible"},
        {"set_temp_dir_path", {{"rid", rid}, {"path", "tmp"}}, "absolute folder"},
        {"set_icon_as_template", {{"rid", rid}}, "missing required key asTemplate"},
        {"set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", 1}}, "expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.args.dump());
        const auto e = error("tray|" + c.key, c.args);
        EXPECT_NE(e.find(c.contains), std::string::npos) << e;
    }
    // The one icon left is the one made at the top of the test.
    EXPECT_EQ(shell.tray_icons.size(), 1u);  // no refused call left an icon behind
}

TEST_F(TrayTest, TheDesktopRefusingAnIconIsAnError) {
    // Makes the shell refuse to create an icon at all. It is switched off again so that the second
    // half has an icon to work on.
    shell.fail_tray = true;
    EXPECT_NE(error("tray|new").find("no tray"), std::string::npos);
    shell.fail_tray = false;
    const json made = ok("tray|new");
    // Here the icon exists and only the change of its picture fails; that failure must reach the
    // caller as well.
    shell.fail_tray_icon = true;
    EXPECT_NE(error("tray|set_icon", {{"rid", made[0]}, {"icon", image()}}).find("cannot write"),
              std::string::npos);
}

TEST_F(TrayTest, MenuAndClicksReachThePage) {
    // The page has to be listening before anything happens, or there would be no events to find.
    listen("zorvane://tray-event");
    listen("zorvane://menu-event");
    const json show =
        ok("menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "show"}, {"text", "Show"}}}});
    // Items are passed as pairs of resource id and kind, the same form the tray uses for its menu.
    const json menu =
        ok("menu|new", {{"kind", "Menu"}, {"options", {{"items", {{show[0], "MenuItem"}}}}}});
    const json made = ok("tray|new", {{"options", {{"id", "t1"}, {"menu", {menu[0], "Menu"}}}}});
    auto& tray = only_icon();
    ASSERT_EQ(tray.menu.items.size(), 1u);
    EXPECT_EQ(tray.menu.items[0].text, "Show");
    // The tray follows the menu it was given: a new text on the item appears in the icon's menu
    // without the menu being set again.
    ok("menu|set_text", {{"rid", show[0]}, {"kind", "MenuItem"}, {"text", "Show window"}});
    EXPECT_EQ(tray.menu.items[0].text, "Show window");

    // Remembers how much the view has evaluated so far, so that only what comes later is searched
    // for events.
    const auto before = main->evaluated.size();
    tray.menu_activate("show");
    tray.on_event({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle});
    tray.on_event({TrayIconEvent::Kind::Scroll, TrayIconEvent::Button::Left, -2, false});
    // Runs the work queued in the shell, so this has to come before the events are read.
    shell.run_posted();
    EXPECT_EQ(events(main, "zorvane://menu-event", before), (std::vector<json>{{{"id", "show"}}}));
    // A click is reported with the button state \"Up\". The scroll is renamed to \"Wheel\", loses
    // its button, and its amount of -2 lands in `y` with `x` at 0.
    EXPECT_EQ(events(main, "zorvane://tray-event", before),
              (std::vector<json>{
                  {{"id", "t1"}, {"type", "Click"}, {"button", "Middle"}, {"buttonState", "Up"}},
                  {{"id", "t1"}, {"type", "Wheel"}, {"delta", {{"x", 0}, {"y", -2}}}}}));

    // Null detaches the menu from the icon, but the menu and its item live on as resources, as the
    // next command shows.
    ok("tray|set_menu", {{"rid", made[0]}, {"menu", nullptr}});
    EXPECT_TRUE(tray.menu.items.empty());
    // No longer shown there: changes to the menu leave the tray alone.
    ok("menu|set_text", {{"rid", show[0]}, {"kind", "MenuItem"}, {"text", "Again"}});
    EXPECT_TRUE(tray.menu.items.empty());
}

TEST_F(TrayTest, IconsGoWithTheirResourceOrTheDocument) {
    const json a = ok("tray|new", {{"options", {{"id", "a"}}}});
    ok("tray|new", {{"options", {{"id", "b"}}}});
    ASSERT_EQ(shell.tray_icons.size(), 2u);
    // Closing the resource through the general command removes the icon from the desktop and frees
    // its id, just as removal by id does.
    ok("resources|close", {{"rid", a[0]}});
    ASSERT_EQ(shell.tray_icons.size(), 1u);
    EXPECT_EQ(ok("tray|get_by_id", {{"id", "a"}}), nullptr);
    // The second icon was never closed by the page; it goes when its view does, so a closed page
    // leaves no icon behind.
    bridge->view_closed("main");
    EXPECT_TRUE(shell.tray_icons.empty());
    EXPECT_EQ(ok("tray|get_by_id", {{"id", "b"}}), nullptr);
}

}  // namespace
}  // namespace zv::families::testing
