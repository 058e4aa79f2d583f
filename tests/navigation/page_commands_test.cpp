// Find, zoom and print: their menu items and what the commands do.
#include "app/page_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "app/menu.hpp"
#include "app/zoom.hpp"
#include "fixture.hpp"

namespace zv::app {
namespace {

namespace fs = std::filesystem;
using navigation::testing::ShellWithMain;
using platform::FindStep;

// Items without a command, such as separators, appear as a dash, so the result shows both the
// order and the grouping of a menu.
std::vector<std::string> ids(const platform::Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.command ? item.command->id : "-");
    return out;
}

TEST(PageCommandItems, ComeAfterTheExistingItemsWhichKeepTheirPlaces) {
    auto original = build_app_menu("Zorvane", true);
    ASSERT_TRUE(original);
    // The items are added to a copy, which leaves the original to compare against.
    auto bar = *original;
    add_page_command_items(bar);
    ASSERT_EQ(bar.menus.size(), original->menus.size());
    for (std::size_t m = 0; m < bar.menus.size(); ++m) {
        const auto& before = original->menus[m];
        const auto& after = bar.menus[m];
        EXPECT_EQ(after.title, before.title);
        // Fatal on purpose: the loop below indexes the new items by the old count and would run
        // past the end of a shorter list.
        ASSERT_GE(after.items.size(), before.items.size());
        for (std::size_t i = 0; i < before.items.size(); ++i) {
            EXPECT_EQ(after.items[i].predefined, before.items[i].predefined) << after.title << i;
            EXPECT_EQ(after.items[i].command.has_value(), before.items[i].command.has_value());
            if (before.items[i].command) {
                EXPECT_EQ(after.items[i].command->id, before.items[i].command->id);
            }
        }
    }
    // Skips as many entries as the menu had before and returns the rest. A menu that grew from 3
    // items to 7 yields its last 4.
    const auto tail = [&](std::size_t m) {
        auto all = ids(bar.menus[m]);
        return std::vector<std::string>(all.begin() + original->menus[m].items.size(), all.end());
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(tail(0), V{});
    EXPECT_EQ(tail(1), (V{"-", "find", "find-next", "find-previous"}));
    EXPECT_EQ(tail(2), (V{"-", "zoom-in", "zoom-out", "zoom-reset", "-", "print"}));
    EXPECT_EQ(tail(3), V{});
}

TEST(PageCommandItems, ShortcutsAreTheBrowsersOnes) {
    platform::MenuBar bar = *build_app_menu("Zorvane", true);
    add_page_command_items(bar);
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& menu : bar.menus)
        for (const auto& item : menu.items)
            if (item.command) {
                // Indexing creates the entry, so a command without shortcuts is present with an
                // empty list. The main accelerator goes in before the additional ones, and the
                // expected lists below rely on that order.
                auto& k = keys[item.command->id];
                if (item.command->accelerator) k.push_back(*item.command->accelerator);
                for (const auto& more : item.command->more_accelerators) k.push_back(more);
            }
    using V = std::vector<std::string>;
    EXPECT_EQ(keys["find"], V{"CmdOrCtrl+F"});
    EXPECT_EQ(keys["find-next"], (V{"F3", "CmdOrCtrl+G"}));
    EXPECT_EQ(keys["find-previous"], (V{"Shift+F3", "CmdOrCtrl+Shift+G"}));
    EXPECT_EQ(keys["zoom-in"], (V{"CmdOrCtrl+=", "CmdOrCtrl+plus", "CmdOrCtrl+KP_Add"}));
    EXPECT_EQ(keys["zoom-out"], (V{"CmdOrCtrl+minus", "CmdOrCtrl+KP_Subtract"}));
    EXPECT_EQ(keys["zoom-reset"], (V{"CmdOrCtrl+0", "CmdOrCtrl+KP_0"}));
    EXPECT_EQ(keys["print"], V{"CmdOrCtrl+P"});
    // The existing shortcuts are untouched and nothing is bound twice.
    EXPECT_EQ(keys["reload"], V{"CmdOrCtrl+R"});
    // Insertion reports false for a key already present, which catches one shortcut used by two
    // commands or twice by the same one. The comparison is by text, so two spellings of one key
    // count as different.
    std::set<std::string> seen;
    for (const auto& [id, list] : keys)
        for (const auto& k : list) EXPECT_TRUE(seen.insert(k).second) << k << " bound twice";
}

// Connects the menu handler to the in-memory shell and gives each test its own settings folder, so
// a saved zoom level cannot reach another test.
class PageCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps parallel runs apart and the test name keeps the tests of one run
        // apart.
        dir_ = fs::temp_directory_path() /
               ("zv-page-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run may have left. The folder is not created again, so a test
        // starts without one.
        fs::remove_all(dir_);
        s.shell.on_menu_command(
            make_menu_command_handler(s.shell, *navigation::testing::home(), dir_));
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    ShellWithMain s;
};

TEST_F(PageCommands, ZoomStepsAndIsSavedForTheNextStart) {
    // The steps build on each other within one shell: from 1.0 up to 1.1 and 1.25, back to 1.1,
    // reset to 1.0, then down to 0.9.
    const struct {
        const char* id;
        double level;
    } steps[] = {{"zoom-in", 1.1},
                 {"zoom-in", 1.25},
                 {"zoom-out", 1.1},
                 {"zoom-reset", 1.0},
                 {"zoom-out", 0.9}};
    for (const auto& step : steps) {
        s.shell.activate_menu(step.id);
        EXPECT_DOUBLE_EQ(s.main->zoom_level, step.level) << step.id;
        // Reading the level back from disk after each step shows that it is saved at once and not
        // when the application exits.
        EXPECT_DOUBLE_EQ(load_main_zoom(dir_), step.level) << step.id;
    }
}

TEST_F(PageCommands, AFailedSaveStillZooms) {
    // Only the parent is created. A plain file then takes the folder's own path, so nothing can be
    // saved inside it.
    fs::create_directories(dir_.parent_path());
    std::ofstream(dir_) << "a file where the folder should be";
    s.shell.activate_menu("zoom-in");
    EXPECT_DOUBLE_EQ(s.main->zoom_level, 1.1);
    fs::remove(dir_);
}

TEST_F(PageCommands, FindAndPrintActOnTheMainWindowEvenFromAPopup) {
    auto answer = s.shell.request_new_window("main", "https://accounts.google.com/signin");
    ASSERT_EQ(answer.kind, platform::NewWindowAnswer::Kind::Create);
    auto* popup = s.shell.window(answer.window->label());
    for (const char* id : {"find", "find-next", "find-previous", "print", "zoom-in"})
        s.shell.activate_menu(id);
    // The steps are compared in order, so each command must reach the main window exactly once and
    // as its own kind of step.
    EXPECT_EQ(s.main->find_steps,
              (std::vector{FindStep::Open, FindStep::Next, FindStep::Previous}));
    EXPECT_EQ(s.main->print_count, 1);
    EXPECT_TRUE(popup->find_steps.empty());
    EXPECT_EQ(popup->print_count, 0);
    EXPECT_DOUBLE_EQ(popup->zoom_level, 1.0);
    // Nothing of Home or Reload happened.
    EXPECT_TRUE(s.main->navigations.empty());
    EXPECT_TRUE(s.main->evaluated.empty());
}

TEST_F(PageCommands, WithoutAMainWindowNothingHappens) {
    s.shell.user_close("main");
    // Runs whatever the close may have queued, so that the commands meet a shell that has settled
    // without its main window.
    s.shell.run_posted();
    ASSERT_EQ(s.shell.window("main"), nullptr);
    for (const char* id : {"find", "print", "zoom-in"}) s.shell.activate_menu(id);
    // A zoom command with no window to apply it to must not write a level either, or the next
    // start would pick it up.
    EXPECT_FALSE(fs::exists(dir_ / kZoomFile));
}

}  // namespace
}  // namespace zv::app
