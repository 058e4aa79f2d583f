/*
 * Sends menu commands by name with JSON arguments, as a page would, and checks the answers, the
 * error texts and the menus that the test shell ends up showing. New items come back as [rid, id];
 * make turns that into the [rid, kind] pair by which later calls address them, and args spreads
 * the pair into the next call's arguments. The earlier tests read the model back through commands.
 * The later ones put it on a window, the application or a popup and compare the shown copy after
 * changes, picks and refusals. A pick takes effect once shell.run_posted has run.
 */
#include <gtest/gtest.h>

#include <set>

#include "families/menu_model.hpp"
#include "menu_fixture.hpp"

namespace zv::families::testing {
namespace {

class MenuTest : public FamilyTest {
  protected:
    // [rid, kind] of a new item.
    json make(const std::string& kind, const json& options = json::object()) {
        // The answer is [rid, id], but later commands look an item up by rid and kind together, so
        // the id is dropped and the requested kind takes its place.
        const json made = ok("menu|new", {{"kind", kind}, {"options", options}});
        return json::array({made[0], kind});
    }
    // more is a copy, so the caller's options stay untouched. The pair is written last and wins
    // over a rid or kind already in there: [7, "Check"] with {"text": "Wrap"} becomes {"text":
    // "Wrap", "rid": 7, "kind": "Check"}.
    json args(const json& ref, json more = json::object()) {
        more["rid"] = ref[0];
        more["kind"] = ref[1];
        return more;
    }
    // Reads one level: a submenu adds its own text and its children are left out. To list those, a
    // test wraps them in a PageMenu of their own, as in texts({shown_file.children}).
    std::vector<std::string> texts(const platform::PageMenu& m) {
        std::vector<std::string> out;
        for (const auto& i : m.items) out.push_back(i.text);
        return out;
    }
};

TEST_F(MenuTest, NewMakesEveryKindWithItsIdOrAMadeUpOne) {
    const json icon = image();
    struct Case {
        std::string kind;
        json options;
    } cases[] = {
        {"Menu", json::object()},
        {"Submenu", {{"text", "File"}}},
        {"MenuItem", {{"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}, {"enabled", false}}},
        {"Check", {{"text", "Wrap"}, {"checked", true}}},
        {"Icon", {{"text", "Logo"}, {"icon", icon}}},
        {"Predefined", {{"item", "Copy"}}},
        {"Predefined", {{"item", {{"About", {{"name", "Zorvane"}}}}}}},
    };
    // Shared by all the cases, so an id made up for one kind must also differ from those of the
    // other kinds; insert reports false for an id that is already in the set.
    std::set<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.options.dump());
        const json made = ok("menu|new", {{"kind", c.kind}, {"options", c.options}});
        // Has to stop the test, not just record a failure, because the lines after it index into
        // made.
        ASSERT_TRUE(made.is_array() && made.size() == 2);
        EXPECT_TRUE(made[0].is_number_unsigned());
        EXPECT_TRUE(ids.insert(made[1].get<std::string>()).second) << "ids repeat";
    }
    const json named = ok("menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "save"}}}});
    EXPECT_EQ(named[1], "save");
    // A predefined item reads as its standard name unless the page names it.
    const json copy = make("Predefined", {{"item", "SelectAll"}});
    EXPECT_EQ(ok("menu|text", args(copy)), "Select All");
}

TEST_F(MenuTest, BadArgumentsAreRefusedWithTheReason) {
    const json item = make("MenuItem");
    const json menu = make("Menu");
    // The shortest text that must be refused: one character over the limit.
    const std::string long_text(MenuLimits::kMaxText + 1, 'x');
    // contains is a part of the message. Several rows show that a rid counts only together with
    // its kind: menu's rid sent as a Submenu is "not found", while the same rid sent as a Menu
    // gets as far as having its items checked.
    struct Case {
        std::string key;
        json args;
        std::string contains;
    } cases[] = {
        {"new", json::object(), "missing required key kind"},
        {"new", {{"kind", "Window"}}, "unknown menu kind"},
        {"new", {{"kind", "Menu"}, {"options", 3}}, "expected an object"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", long_text}}}}, "longer than 1024"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", 5}}}}, "expected a string"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"checked", true}}}}, "only check items"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"icon", 1}}}}, "only icon items"},
        {"new", {{"kind", "Icon"}, {"options", {{"icon", 9999}}}}, "resource id 9999 not found"},
        {"new", {{"kind", "Predefined"}}, "missing required key item"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Explode"}}}}, "unknown predefined"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"items", json::array()}}}}, "holds items"},
        {"append",
         {{"rid", item[0]}, {"kind", "MenuItem"}, {"items", json::array()}},
         "is for menus and submenus"},
        {"append", {{"rid", menu[0]}, {"kind", "Submenu"}, {"items", json::array()}}, "not found"},
        {"append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", 7}}, "list of [rid, kind]"},
        {"append",
         {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{item[0], "Check"}}}},
         "not found"},
        {"append",
         {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{"1", "MenuItem"}}}},
         "[rid, kind] pair"},
        {"insert",
         {{"rid", menu[0]}, {"kind", "Menu"}, {"items", json::array()}},
         "missing required key position"},
        {"set_checked",
         {{"rid", item[0]}, {"kind", "MenuItem"}, {"checked", true}},
         "is for Check items"},
        {"set_icon", {{"rid", item[0]}, {"kind", "MenuItem"}, {"icon", nullptr}}, "Icon items"},
        {"text", {{"rid", menu[0]}, {"kind", "Menu"}}, "items and submenus"},
        {"set_text", {{"rid", item[0]}, {"kind", "MenuItem"}}, "missing required key text"},
        {"set_enabled",
         {{"rid", item[0]}, {"kind", "MenuItem"}, {"enabled", "yes"}},
         "expected a boolean"},
        {"set_accelerator",
         {{"rid", item[0]}, {"kind", "MenuItem"}, {"accelerator", std::string(65, 'a')}},
         "longer than 64"},
        {"set_as_window_menu", {{"rid", item[0]}}, "not found"},
        {"set_as_window_menu",
         {{"rid", menu[0]}, {"window", "nowhere"}},
         "window `nowhere` not found"},
        {"popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", "nowhere"}}, "not found"},
        {"popup",
         {{"rid", menu[0]}, {"kind", "Menu"}, {"at", {{"x", 1}}}},
         "expected {\"x\", \"y\"}"},
        {"remove", {{"rid", menu[0]}, {"kind", "Menu"}, {"item", item}}, "not in this menu"},
        {"set_as_help_menu_for_nsapp", {{"rid", menu[0]}}, "not supported on this platform"},
        {"set_as_windows_menu_for_nsapp", {{"rid", menu[0]}}, "not supported on this platform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.args.dump());
        // The streamed part is evaluated only when the check fails, so a failing row sends its
        // command a second time to print the whole message.
        EXPECT_NE(error("menu|" + c.key, c.args).find(c.contains), std::string::npos)
            << error("menu|" + c.key, c.args);
    }
}

TEST_F(MenuTest, ItemsAreAddedRemovedAndFoundInOrder) {
    const json menu = make("Menu");
    const json a = make("MenuItem", {{"id", "a"}});
    const json b = make("MenuItem", {{"id", "b"}});
    const json c = make("Check", {{"id", "c"}});
    const json sub =
        make("Submenu", {{"id", "sub"}, {"items", {make("MenuItem", {{"id", "deep"}})}}});
    // The list grows step by step: [a, b], then [c, a, b], then [c, sub, a, b], and at last [c,
    // sub, a, b, a], because position 4000 is taken as the end. One item may stand in a menu
    // twice.
    ok("menu|append", args(menu, {{"items", {a, b}}}));
    ok("menu|prepend", args(menu, {{"items", {c}}}));
    ok("menu|insert", args(menu, {{"items", {sub}}, {"position", 1}}));
    ok("menu|insert",
       args(menu, {{"items", a}, {"position", 4000}}));  // a single pair, past the end
    EXPECT_EQ(ok("menu|items", args(menu)), json({c, sub, a, b, a}));

    EXPECT_EQ(ok("menu|get", args(menu, {{"id", "b"}})), b);
    // The pair made for deep was not kept, so the kind is compared instead of the whole answer.
    EXPECT_EQ(ok("menu|get", args(menu, {{"id", "deep"}}))[1], "MenuItem");  // in a submenu
    EXPECT_EQ(ok("menu|get", args(menu, {{"id", "none"}})), nullptr);

    ok("menu|remove", args(menu, {{"item", a}}));  // the first of the two
    EXPECT_EQ(ok("menu|items", args(menu)), json({c, sub, b, a}));
    // remove_at answers the pair it took out, here c from the front. Position 9 lies outside the
    // three items that are left, so the answer is null and the list stays as it is.
    EXPECT_EQ(ok("menu|remove_at", args(menu, {{"position", 0}})), c);
    EXPECT_EQ(ok("menu|remove_at", args(menu, {{"position", 9}})), nullptr);
    EXPECT_EQ(ok("menu|items", args(menu)), json({sub, b, a}));
}

TEST_F(MenuTest, ItemStateReadsBackAsSet) {
    const json check = make("Check", {{"text", "Wrap"}});
    EXPECT_EQ(ok("menu|text", args(check)), "Wrap");
    ok("menu|set_text", args(check, {{"text", "Wrap lines"}}));
    EXPECT_EQ(ok("menu|text", args(check)), "Wrap lines");
    EXPECT_EQ(ok("menu|is_enabled", args(check)), true);
    ok("menu|set_enabled", args(check, {{"enabled", false}}));
    EXPECT_EQ(ok("menu|is_enabled", args(check)), false);
    EXPECT_EQ(ok("menu|is_checked", args(check)), false);
    ok("menu|set_checked", args(check, {{"checked", true}}));
    EXPECT_EQ(ok("menu|is_checked", args(check)), true);
    // Nothing here reads an accelerator or an icon back, so these calls check no more than that a
    // value and then null are accepted.
    ok("menu|set_accelerator", args(check, {{"accelerator", "Ctrl+W"}}));
    ok("menu|set_accelerator", args(check, {{"accelerator", nullptr}}));
    const json icon = make("Icon");
    ok("menu|set_icon", args(icon, {{"icon", image()}}));
    ok("menu|set_icon", args(icon, {{"icon", nullptr}}));
}

TEST_F(MenuTest, CyclesAreRefused) {
    const json menu = make("Menu");
    const json outer = make("Submenu");
    const json inner = make("Submenu");
    // Builds menu over outer over inner. The refusals below then cover a submenu put straight into
    // itself and the longer way round, outer into inner, which shows up only when the levels
    // further down are looked at as well.
    ok("menu|append", args(outer, {{"items", {inner}}}));
    ok("menu|append", args(menu, {{"items", {outer}}}));
    EXPECT_NE(
        error("menu|append", args(outer, {{"items", {outer}}})).find("cannot be put into itself"),
        std::string::npos);
    EXPECT_NE(
        error("menu|append", args(inner, {{"items", {outer}}})).find("cannot be put into itself"),
        std::string::npos);
    // menu already stands above outer, so this would close a cycle too, but the message shows that
    // it is refused for its kind: a Menu can hold items and cannot be one.
    EXPECT_NE(error("menu|append", args(outer, {{"items", {{menu[0], "Menu"}}}}))
                  .find("cannot be an item"),
              std::string::npos);
    // Nothing of a refused call is kept.
    EXPECT_EQ(ok("menu|items", args(inner)), json::array());
}

TEST_F(MenuTest, SizeAndNestingAreBounded) {
    // Items per menu.
    const json menu = make("Menu");
    json many = json::array();
    const json item = make("MenuItem");
    // The same item over and over fills the menu, so the limit is on entries and not on different
    // items. The full list is accepted, and a single entry more is refused.
    for (std::size_t i = 0; i < MenuLimits::kMaxItems; ++i) many.push_back(item);
    ok("menu|append", args(menu, {{"items", many}}));
    EXPECT_NE(error("menu|append", args(menu, {{"items", {item}}})).find("at most 1000 items"),
              std::string::npos);

    // Nesting: a chain of submenus under a menu, counted from the menu down.
    std::vector<json> chain{make("Menu")};
    // The menu itself is the first level. With the 16 that the message names, the loop ends at a
    // menu with 15 submenus, one below the other, and one_more would be level 17.
    while (chain.size() < MenuLimits::kMaxDepth) {
        const json sub = make("Submenu");
        ok("menu|append", args(chain.back(), {{"items", {sub}}}));
        chain.push_back(sub);
    }
    const json last = chain.back();
    const json one_more = make("Submenu");
    EXPECT_NE(error("menu|append", args(last, {{"items", {one_more}}})).find("nest at most 16"),
              std::string::npos);
    // The same bound when a deep tree is put under an already deep menu.
    const json deep_root = make("Submenu");
    // Makes deep_root two levels high. Under the second last of 16 levels it would take levels 16
    // and 17 and is refused; under the third last it takes 15 and 16 and just fits. The height of
    // what is added counts, not only the depth of the place it goes to.
    ok("menu|append", args(deep_root, {{"items", {make("Submenu")}}}));
    EXPECT_NE(error("menu|append", args(chain[chain.size() - 2], {{"items", {deep_root}}}))
                  .find("nest at most"),
              std::string::npos);
    ok("menu|append", args(chain[chain.size() - 3], {{"items", {deep_root}}}));
}

TEST_F(MenuTest, AShownMenuFollowsItsModelAndPicksReachThePage) {
    listen("zorvane://menu-event");
    const json menu = make("Menu");
    const json file = make("Submenu", {{"text", "File"}});
    const json wrap = make("Check", {{"id", "wrap"}, {"text", "Wrap"}});
    const json open_item = make("MenuItem", {{"id", "open"}, {"text", "Open"}});
    ok("menu|append",
       args(file, {{"items", {open_item, wrap, make("Predefined", {{"item", "Separator"}})}}}));
    ok("menu|append", args(menu, {{"items", {file}}}));
    // No window is named, so the menu goes to main, the view that the calls come from.
    ok("menu|set_as_window_menu", {{"rid", menu[0]}});
    ASSERT_TRUE(main->page_menu);
    ASSERT_EQ(main->page_menu->items.size(), 1u);
    const auto& shown_file = main->page_menu->items[0];
    EXPECT_EQ(shown_file.kind, platform::PageMenuItemKind::Submenu);
    // A separator has no text of its own; the predefined field is what tells the shell to draw
    // one.
    EXPECT_EQ(texts({shown_file.children}), (std::vector<std::string>{"Open", "Wrap", ""}));
    EXPECT_EQ(shown_file.children[2].predefined, platform::PredefinedItem::Separator);

    // Changes show at once.
    ok("menu|set_text", args(open_item, {{"text", "Open…"}}));
    // Looks the item up from main->page_menu again. shown_file points into the menu as it was
    // first shown and would dangle if a change had put new items in its place.
    EXPECT_EQ(main->page_menu->items[0].children[0].text, "Open…");
    ok("menu|set_enabled", args(open_item, {{"enabled", false}}));
    EXPECT_FALSE(main->page_menu->items[0].children[0].enabled);
    ok("menu|append", args(file, {{"items", {make("MenuItem", {{"text", "Quit"}})}}}));
    EXPECT_EQ(main->page_menu->items[0].children.size(), 4u);

    // A pick: the check item flips first, then the page hears of it.
    const auto before = main->evaluated.size();
    main->page_menu_activate("wrap");
    // The pick hands its work to the shell's queue, so the check state and the event are there to
    // be read once the queue has run.
    shell.run_posted();
    EXPECT_EQ(ok("menu|is_checked", args(wrap)), true);
    EXPECT_TRUE(main->page_menu->items[0].children[1].checked);
    main->page_menu_activate("open");
    shell.run_posted();
    // The event holds the id and nothing else; a page that wants the new check state has to ask
    // with is_checked.
    EXPECT_EQ(events(main, "zorvane://menu-event", before),
              (std::vector<json>{{{"id", "wrap"}}, {{"id", "open"}}}));

    // Closing the page's number for it keeps it shown; a new document takes it away.
    ok("resources|close", {{"rid", menu[0]}});
    ok("menu|set_text", args(open_item, {{"text", "Open again"}}));
    EXPECT_EQ(main->page_menu->items[0].children[0].text, "Open again");
    bridge->view_closed("main");
    EXPECT_FALSE(main->page_menu);
}

TEST_F(MenuTest, ASharedItemChangesInEveryMenu) {
    const json shared = make("MenuItem", {{"text", "Shared"}});
    const json one = make("Menu", {{"items", {shared}}});
    // Holds the item twice, so the single set_text below has to reach three shown entries in two
    // windows.
    const json two = make("Menu", {{"items", {shared, shared}}});
    auto other = open("other");
    ok("menu|set_as_window_menu", {{"rid", one[0]}});
    ok("menu|set_as_window_menu", {{"rid", two[0]}, {"window", "other"}});
    ok("menu|set_text", args(shared, {{"text", "Changed"}}));
    EXPECT_EQ(texts(*main->page_menu), (std::vector<std::string>{"Changed"}));
    EXPECT_EQ(texts(*other->page_menu), (std::vector<std::string>{"Changed", "Changed"}));
}

TEST_F(MenuTest, AppMenuPopupAndDefaultMenu) {
    const json made = ok("menu|create_default");
    // create_default makes a Menu without being told a kind, so the pair is put together by hand
    // from the rid in its answer.
    const json menu = json::array({made[0], "Menu"});
    const json subs = ok("menu|items", args(menu));
    ASSERT_EQ(subs.size(), 4u);
    EXPECT_EQ(ok("menu|text", args(subs[1])), "Edit");
    const json edit_items = ok("menu|items", args(subs[1]));
    // The position is part of the check: Edit is at index 1 and Copy at index 4 inside it. The
    // same indexes are used on the shown application menu below, so the two must agree in order.
    EXPECT_EQ(ok("menu|text", args(edit_items[4])), "Copy");

    ok("menu|set_as_app_menu", {{"rid", made[0]}});
    ASSERT_TRUE(shell.page_app_menu);
    EXPECT_EQ(texts(*shell.page_app_menu),
              (std::vector<std::string>{"App", "Edit", "View", "Window"}));
    EXPECT_EQ(shell.page_app_menu->items[1].children[4].kind,
              platform::PageMenuItemKind::Predefined);
    EXPECT_EQ(shell.page_app_menu->items[1].children[4].predefined, platform::PredefinedItem::Copy);

    // A submenu can be popped up on its own. The position may be fractional and arrives in whole
    // pixels, 10.4 as 10. The second popup gives none, and at stays empty.
    ok("menu|popup", args(subs[1], {{"at", {{"x", 10.4}, {"y", 20}}}}));
    ok("menu|popup", args(menu));
    ASSERT_EQ(shell.popups.size(), 2u);
    EXPECT_EQ(shell.popups[0].window_label, "main");
    EXPECT_EQ(shell.popups[0].at, (platform::PhysicalPosition{10, 20}));
    EXPECT_FALSE(shell.popups[1].at);
    EXPECT_EQ(shell.popups[0].menu.items.size(), 7u);

    listen("zorvane://menu-event");
    const auto before = main->evaluated.size();
    // This test gave no item the id "picked"; it reaches the page just as the popup handed it
    // over.
    shell.popups[0].on_activate("picked");
    shell.run_posted();
    EXPECT_EQ(events(main, "zorvane://menu-event", before),
              (std::vector<json>{{{"id", "picked"}}}));
}

TEST_F(MenuTest, AChangeThatAShownMenuCannotHoldGoesBack) {
    // A submenu shared 100 times over, each holding 100 items: more than a
    // shown menu may expand to.
    const json leaf = make("MenuItem");
    json hundred = json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back(leaf);
    // inner is one submenu of 100 entries, and outer is shown while it is still empty.
    const json inner = make("Submenu", {{"items", hundred}});
    const json outer = make("Submenu");
    const json menu = make("Menu", {{"items", {outer}}});
    ok("menu|set_as_window_menu", {{"rid", menu[0]}});
    json many_inner = json::array();
    for (int i = 0; i < 100; ++i) many_inner.push_back(inner);
    // outer would get 100 entries, well inside the limit of 1000 per menu, and nesting stays
    // shallow. What is too much is the expansion, since a shared submenu is shown once per place:
    // 100 times 100 is 10000 leaves. The refused append must leave outer empty, so that model and
    // window still agree.
    EXPECT_NE(error("menu|append", args(outer, {{"items", many_inner}})).find("items to show"),
              std::string::npos);
    EXPECT_EQ(ok("menu|items", args(outer)), json::array());
    // Not shown, the same model is fine; showing it is what is refused.
    const json loose = make("Menu", {{"items", many_inner}});
    EXPECT_NE(error("menu|set_as_window_menu", {{"rid", loose[0]}}).find("items to show"),
              std::string::npos);
}

}  // namespace
}  // namespace zv::families::testing
