/*
 * Drives the window state service through whole runs of an in-memory shell and checks both the
 * calls a window receives and the JSON file left behind. A typical test opens windows through a
 * ShellRun, changes them with user_move and user_resize, closes "main" to have the file written,
 * then starts a second ShellRun on the same scratch folder and looks at what is restored. That
 * folder is what the two runs share, so what the second one knows of the first came from the file.
 * Settings such as the monitor list must be in place before a window is opened, because opening
 * triggers the restore.
 */
#include "state/window_state_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "state/window_state_file.hpp"
#include "state/window_state_test_support.hpp"
#include "support/utf8_path.hpp"
#include "utf8_names.hpp"

namespace zv::state::testing {
namespace {

using platform::Monitor;
using ::testing::ElementsAre;

// Throws instead of asserting, because the ASSERT macros cannot be used in a function that returns
// a value; GoogleTest reports the exception as a failure of the calling test. A label missing from
// the file throws too, from at().
SavedWindowState parse_entry(const fs::path& file, const std::string& label) {
    auto text = read_text(file);
    if (!text) throw std::runtime_error("no file");
    auto parsed = parse_window_state_file(*text);
    if (!parsed) throw std::runtime_error(parsed.error().message);
    return parsed->at(label);
}

// What the user does to a window; the engine reports it as an event.
void user_move(ShellRun& r, MemoryWindow& w, std::int32_t x, std::int32_t y) {
    // The window's own value changes before the event goes out, so a handler that asks the window
    // during the event finds what the event says. user_resize keeps the same order.
    w.position = {x, y};
    r.shell.fire_window_event(w.label(), {WindowEvent::Kind::Moved, {x, y}, {}});
}
void user_resize(ShellRun& r, MemoryWindow& w, std::uint32_t width, std::uint32_t height) {
    w.size = {width, height};
    r.shell.fire_window_event(w.label(), {WindowEvent::Kind::Resized, {}, {width, height}});
}

std::string file_with(const std::string& label, const SavedWindowState& s) {
    WindowStateMap states{{label, s}};
    return *serialize_window_state_file(states);
}

class WindowStateServiceTest : public ::testing::Test {
  protected:
    ScratchFolder scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    fs::path state_file() const {
        return scratch_.path() / "roaming" / kIdentifier / ".window-state.json";
    }
};

TEST_F(WindowStateServiceTest, FirstStartRecordsTheWindowAndItsCloseWritesOneEntry) {
    ShellRun run(scratch_.path());
    auto& main = run.open("main", 1440, 900, 200, 100);
    EXPECT_THAT(main.calls, ElementsAre("show"));  // opened as configured
    // Both position pairs start out as the opening position. The cached record still says not
    // visible after the show; the one written at the close below says visible.
    EXPECT_EQ(run.service->saved_state("main"),
              (SavedWindowState{1440, 900, 200, 100, 200, 100, false, false, true, false}));
    EXPECT_FALSE(fs::exists(state_file()));

    run.shell.user_close("main");
    auto text = read_text(state_file());
    ASSERT_TRUE(text);
    auto parsed = parse_window_state_file(*text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ(parsed->at("main"),
              (SavedWindowState{1440, 900, 200, 100, 200, 100, false, true, true, false}));
}

TEST_F(WindowStateServiceTest, NextStartPutsTheWindowBackWithoutRecordingItsOwnMoves) {
    {
        ShellRun run(scratch_.path());
        auto& main = run.open("main");
        user_move(run, main, 300, 150);
        user_resize(run, main, 1000, 700);
        run.shell.user_close("main");
    }
    // The previous position 200, 100 is where the window stood before the user moved it to 300,
    // 150; the resize leaves both pairs alone.
    const SavedWindowState saved{1000, 700, 300, 150, 200, 100, false, true, true, false};
    EXPECT_EQ(parse_entry(state_file(), "main"), saved);

    ShellRun again(scratch_.path());
    auto& main = again.open("main");
    // Show comes last, so the window appears already in its saved place and size. Nothing is
    // called for maximized, as the saved state is not maximized, while fullscreen is explicitly
    // set to off.
    EXPECT_THAT(main.calls, ElementsAre("decorations on", "position 300,150", "size 1000x700",
                                        "fullscreen off", "show"));
    EXPECT_EQ(main.position, (platform::PhysicalPosition{300, 150}));
    EXPECT_EQ(main.size, (platform::PhysicalSize{1000, 700}));
    // The restore's own move would have shifted prev_x/prev_y had it been recorded.
    EXPECT_EQ(again.service->saved_state("main"), saved);
}

TEST_F(WindowStateServiceTest, FoldersAndFilesNamedBeyondAsciiKeepTheState) {
    using test_names::native_form;
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // A user's profile folder (C:\Users\<name>), an identifier and a file name in UTF-8.
        const fs::path profile = scratch_.path() / native_form(name);
        const std::string identifier = "com.zorvane." + std::string(name.utf8);
        const std::string file_name = std::string(name.utf8) + ".json";
        {
            ShellRun run(profile, identifier, file_name);
            auto& main = run.open("main");
            user_move(run, main, 300, 150);
            run.shell.user_close("main");
        }
        const fs::path file = profile / "roaming" / support::path_from_utf8(identifier) /
                              support::path_from_utf8(file_name);
        // Compares the folder name in the platform's native form, because a wrong conversion used
        // for both writing and reading would still find its own file again.
        EXPECT_EQ(file.parent_path().filename().native(),
                  fs::path("com.zorvane.").native() + native_form(name));
        EXPECT_EQ(parse_entry(file, "main").x, 300);

        ShellRun again(profile, identifier, file_name);
        EXPECT_EQ(again.open("main").position, (platform::PhysicalPosition{300, 150}));
    }
}

TEST_F(WindowStateServiceTest, MaximizedWindowKeepsItsNormalGeometryBehind) {
    {
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1200, 800, 100, 50);
        // Maximizing: the window manager moves and grows the window.
        main.maximized = true;
        // The maximized flag is already set when these events arrive, so the service can tell that
        // they do not describe the normal geometry.
        user_move(run, main, 0, 0);
        user_resize(run, main, 1920, 1080);
        run.shell.user_close("main");
    }
    // The size stays at the normal 1200x800. The position follows the maximized window to 0, 0,
    // and the normal one, 100, 50, moves into the previous pair.
    EXPECT_EQ(parse_entry(state_file(), "main"),
              (SavedWindowState{1200, 800, 0, 0, 100, 50, true, true, true, false}));

    ShellRun again(scratch_.path());
    auto& main = again.open("main", 1440, 900, 200, 100);
    // For a maximized entry the restore uses the previous pair, 100, 50, not the saved 0, 0.
    // Position and size go in before maximized, so that leaving that state later can return the
    // window to them.
    EXPECT_THAT(main.calls, ElementsAre("decorations on", "position 100,50", "size 1200x800",
                                        "maximized on", "fullscreen off", "show"));
}

// Runs of the shell that each close the main window maximized: the moves that
// each restore causes arrive after the restore, and none of them may replace the
// normal position behind the maximized window.
TEST_F(WindowStateServiceTest, NormalPositionSurvivesRunsClosedMaximized) {
    {
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1200, 800, 100, 50);
        user_move(run, main, 340, 220);
        run.shell.user_close("main");
    }
    // The first pass maximizes the window itself; the later ones get it back maximized from the
    // file. Repeating matters because a wrong position saved by one run would be carried into the
    // next.
    for (int closed_maximized = 1; closed_maximized <= 3; ++closed_maximized) {
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1440, 900, 200, 100);
        if (!main.is_maximized()) {
            main.set_maximized(true);  // the user maximizes it
            run.shell.run_posted();
        }
        // Makes sure the maximized window really left its normal position; if it had stayed at
        // 340, 220, the checks below would prove nothing.
        ASSERT_EQ(main.outer_position(), (platform::PhysicalPosition{0, 0}));
        run.shell.user_close("main");
        const auto entry = parse_entry(state_file(), "main");
        EXPECT_TRUE(entry.maximized) << "run " << closed_maximized;
        EXPECT_EQ(std::pair(entry.prev_x, entry.prev_y), std::pair(340, 220))
            << "run " << closed_maximized;
        EXPECT_EQ(std::pair(entry.width, entry.height), std::pair(1200u, 800u))
            << "run " << closed_maximized;
    }
}

// The window system may be slow: a restore's events can still be queued when
// the user starts moving the window, and only the user's move counts.
TEST_F(WindowStateServiceTest, UserMoveAfterARestoreIsRecordedOnceItsEventsHaveArrived) {
    {
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1200, 800, 100, 50);
        user_move(run, main, 300, 150);
        run.shell.user_close("main");
    }
    ShellRun run(scratch_.path());
    platform::WindowSettings settings;
    settings.definition.label = "main";
    settings.definition.width = 1440;
    settings.definition.height = 900;
    // Created through the shell itself, so that the test decides when the queued events of the
    // restore are delivered: run_posted below comes before the user's move.
    ASSERT_TRUE(run.shell.create_window(std::move(settings)));
    auto& main = *run.shell.window("main");
    run.shell.run_posted();
    user_move(run, main, 500, 400);
    const auto entry = run.service->saved_state("main");
    ASSERT_TRUE(entry);
    EXPECT_EQ(std::pair(entry->x, entry->y), std::pair(500, 400));
    // The previous pair is the restored place the user moved away from. Had the user's move been
    // taken for one of the restore's, x and y would still be 300, 150.
    EXPECT_EQ(std::pair(entry->prev_x, entry->prev_y), std::pair(300, 150));
}

TEST_F(WindowStateServiceTest, MinimizedWindowChangesNothing) {
    ShellRun run(scratch_.path());
    auto& main = run.open("main", 1200, 800, 100, 50);
    const auto before = run.service->saved_state("main");
    // Set before the events, since an event carries only a position or a size and the minimized
    // state has to be asked of the window.
    main.minimized = true;
    user_move(run, main, -32000, -32000);
    user_resize(run, main, 160, 28);
    EXPECT_EQ(run.service->saved_state("main"), before);

    // Closed while still minimized: the geometry it had stays.
    run.shell.user_close("main");
    auto entry = parse_entry(state_file(), "main");
    EXPECT_EQ(entry.x, 100);
    EXPECT_EQ(entry.y, 50);
    EXPECT_EQ(entry.width, 1200u);
    EXPECT_EQ(entry.height, 800u);
}

TEST_F(WindowStateServiceTest, ZeroSizeReportedDuringCloseKeepsTheSavedSize) {
    ShellRun run(scratch_.path());
    auto& main = run.open("main", 1200, 800, 100, 50);
    user_resize(run, main, 1000, 600);
    user_resize(run, main, 0, 0);  // the native window is already being torn down
    run.shell.user_close("main");
    auto entry = parse_entry(state_file(), "main");
    // The last size that was not zero wins: neither the 0x0 of the closing window nor the 1200x800
    // it was opened with.
    EXPECT_EQ(entry.width, 1000u);
    EXPECT_EQ(entry.height, 600u);
}

TEST_F(WindowStateServiceTest, PositionIsRestoredOnlyOntoAMonitorThatIsThere) {
    // The second monitor begins at x 1920, where the primary ends. Its scale of 1.5 must not enter
    // into the result: sizes are in physical pixels, and the 1280x720 saved there comes back as
    // 1280x720.
    const Monitor primary{0, 0, 1920, 1080, 1.0};
    const Monitor second{1920, 0, 2560, 1440, 1.5};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        SavedWindowState saved;
        platform::PhysicalPosition expected;
        // The size it gets: the saved one unless told.
        std::optional<platform::PhysicalSize> expected_size = std::nullopt;
    };
    const platform::PhysicalPosition system_default{200, 100};
    // A saved place counts when a corner of the window lies on a monitor, whose left and top edges
    // belong to it and whose right and bottom ends do not: 100 wide at x -100 touches x 0 and is
    // kept, x 1920 is not. The window is then pulled fully onto it: 800x600 at 1500, 700 would
    // reach 2300, 1300, so it goes to 1920 - 800 = 1120 and 1080 - 600 = 480. The 3000x3000 window
    // at -100, -100 has its corners outside and loses its place, but its size is still cut to the
    // monitor.
    const Case cases[] = {
        {"on the second monitor",
         {primary, second},
         {1280, 720, 2000, 100, 2000, 100, false, true, true, false},
         {2000, 100}},
        {"second monitor unplugged",
         {primary},
         {1280, 720, 2000, 100, 2000, 100, false, true, true, false},
         system_default},
        // A window partly off its monitor comes back fully on it.
        {"only the bottom-right corner on screen",
         {primary},
         {800, 600, -500, -300, 0, 0, false, true, true, false},
         {0, 0}},
        {"a corner on the monitor's left edge",
         {primary},
         {100, 100, -100, 500, 0, 0, false, true, true, false},
         {0, 500}},
        {"hanging over the right and bottom edges",
         {primary},
         {800, 600, 1500, 700, 1500, 700, false, true, true, false},
         {1120, 480}},
        {"left edge at the monitor's right end",
         {primary},
         {100, 100, 1920, 0, 0, 0, false, true, true, false},
         system_default},
        {"top edge at the monitor's bottom end",
         {primary},
         {100, 100, 0, 1080, 0, 0, false, true, true, false},
         system_default},
        {"covers the monitor with every corner outside",
         {primary},
         {3000, 3000, -100, -100, 0, 0, false, true, true, false},
         system_default,
         platform::PhysicalSize{1920, 1080}},
        {"maximized on the second monitor goes back behind",
         {primary, second},
         {1280, 720, 1920, 0, 2100, 200, true, true, true, false},
         {2100, 200}},
        {"larger than the second monitor, saved on it",
         {primary, second},
         {3000, 1600, 2000, 50, 2000, 50, false, true, true, false},
         {1920, 0},
         platform::PhysicalSize{2560, 1440}},
        {"saved at the position that was never known",
         {primary},
         {1280, 720, kUnknownPosition, kUnknownPosition, kUnknownPosition, kUnknownPosition, false,
          true, true, false},
         system_default},
        {"no monitor reported",
         {},
         {1280, 720, 10, 10, 10, 10, false, true, true, false},
         system_default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(state_file(), file_with("main", c.saved));
        ShellRun run(scratch_.path());
        // Has to come before the open, because the restore picks the monitor while the window is
        // being opened.
        run.shell.monitor_list = c.monitors;
        auto& main = run.open("main", 1440, 900, system_default.x, system_default.y);
        // Where it was put; a maximized window fills that monitor in front of it.
        EXPECT_EQ(main.normal_position, c.expected);
        EXPECT_EQ(main.normal_size,
                  c.expected_size.value_or(platform::PhysicalSize{c.saved.width, c.saved.height}));
        EXPECT_EQ(main.maximized, c.saved.maximized);
    }
}

TEST_F(WindowStateServiceTest, UnusableSavedStateOpensTheWindowAsConfigured) {
    const SavedWindowState elsewhere{1000, 700, 300, 150, 200, 100, false, true, true, false};
    const std::string valid = file_with("main", elsewhere);
    // If the text to replace is not found, find gives npos and replace throws, so a change in the
    // written layout fails the test instead of quietly testing the valid file.
    auto replace = [&](const std::string& from, const std::string& to) {
        auto text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The first case is a well-formed file whose entry holds only the default values; it counts as
    // nothing saved. The others are files the parser refuses as a whole, so even their unharmed
    // members are not used.
    const Case cases[] = {
        {"default record", file_with("main", kDefaultWindowState)},
        {"entry lacks prev_x", replace("\"prev_x\": 200,", "")},
        {"field appears twice", replace("\"x\": 300,", "\"x\": 300, \"x\": 300,")},
        {"width out of range", replace("\"width\": 1000", "\"width\": 4294967296")},
        {"x out of range", replace("\"x\": 300", "\"x\": -2147483649")},
        {"truncated file", valid.substr(0, valid.size() / 2)},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(state_file(), c.text);
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1440, 900, 200, 100);
        EXPECT_THAT(main.calls, ElementsAre("show"));
        EXPECT_EQ(run.service->saved_state("main"),
                  (SavedWindowState{1440, 900, 200, 100, 200, 100, false, false, true, false}));
        // The next save replaces the unusable file with the current state.
        ASSERT_TRUE(run.service->save_all());
        EXPECT_EQ(parse_entry(state_file(), "main").width, 1440u);
    }
}

TEST_F(WindowStateServiceTest, FifoInPlaceOfTheFileOpensTheWindowAsConfiguredAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in its file systems";
#else
    fs::create_directories(state_file().parent_path());
    // No writer: opening it for reading the usual way would wait for one forever.
    ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0);
    // Getting past the open below is itself part of the check: a read that waited for a writer
    // would hang the test.
    ShellRun run(scratch_.path());
    auto& main = run.open("main", 1440, 900, 200, 100);
    EXPECT_THAT(main.calls, ElementsAre("show"));
    EXPECT_EQ(run.service->saved_state("main"),
              (SavedWindowState{1440, 900, 200, 100, 200, 100, false, false, true, false}));
#endif
}

TEST_F(WindowStateServiceTest, UnknownMembersDoNotSpoilTheEntry) {
    auto text = file_with("main", {1000, 700, 300, 150, 200, 100, false, true, true, false});
    text.replace(text.find("\"width\""), 0,
                 "\"zoom\": 1.25, \"monitor\": {\"name\": \"DP-1\"},\n    ");
    write_text(state_file(), text);
    ShellRun run(scratch_.path());
    auto& main = run.open("main");
    EXPECT_EQ(main.position, (platform::PhysicalPosition{300, 150}));
    EXPECT_EQ(main.size, (platform::PhysicalSize{1000, 700}));
}

TEST_F(WindowStateServiceTest, FrameFullscreenAndHiddenStateAreApplied) {
    write_text(state_file(),
               file_with("main", {900, 600, 10, 20, 10, 20, false, false, false, true}));
    ShellRun run(scratch_.path());
    auto& main = run.open("main");
    // Opening has already restored the window once; its calls are cleared so that only the
    // explicit restore is listed.
    main.calls.clear();
    ASSERT_TRUE(run.service->restore_window("main", StateFlags::AllBits));
    // A window saved hidden is not shown by the restore.
    EXPECT_THAT(main.calls,
                ElementsAre("decorations off", "position 10,20", "size 900x600", "fullscreen on"));

    main.calls.clear();
    // Only the parts asked for are applied, still in the fixed order: decorations before size,
    // though the flags name size first.
    ASSERT_TRUE(run.service->restore_window("main", StateFlags::Size | StateFlags::Decorations));
    EXPECT_THAT(main.calls, ElementsAre("decorations off", "size 900x600"));

    auto missing = run.service->restore_window("nope", StateFlags::AllBits);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Couldn't find window with label: nope");
    // "main" exists, so this error comes from the flags alone: 64 is a bit outside the known ones.
    auto bad_bits = run.service->restore_window("main", 64);
    ASSERT_FALSE(bad_bits);
    EXPECT_EQ(bad_bits.error().message, "Invalid state flags bits: 64");
}

TEST_F(WindowStateServiceTest, PopupsChangeOnlyTheCacheAndComeBackUnderTheirLabel) {
    {
        ShellRun run(scratch_.path());
        run.open("main");
        auto& popup = run.open("signin-0", 520, 680, 300, 200);
        user_move(run, popup, 640, 180);
        run.shell.user_close("signin-0");
        EXPECT_FALSE(fs::exists(state_file()));  // only the save triggers write

        // The same label again in this run: back where the closed popup was.
        auto& again = run.open("signin-0", 520, 680, 300, 200);
        // No file exists yet, so this position can only come from the service's memory of the
        // closed popup.
        EXPECT_EQ(again.position, (platform::PhysicalPosition{640, 180}));
        user_resize(run, again, 600, 700);
        run.shell.user_close("signin-0");
        run.shell.user_close("main");
    }
    // The place comes from the popup's first life and the size 600x700 from its second. The
    // previous pair is still 300, 200, so putting the popup back at 640, 180 was not recorded as a
    // move. Although closed, the popup is written along with "main".
    EXPECT_EQ(parse_entry(state_file(), "signin-0"),
              (SavedWindowState{600, 700, 640, 180, 300, 200, false, true, true, false}));

    ShellRun next(scratch_.path());
    auto& popup = next.open("signin-0", 520, 680, 300, 200);
    EXPECT_EQ(popup.position, (platform::PhysicalPosition{640, 180}));
    EXPECT_EQ(popup.size, (platform::PhysicalSize{600, 700}));
}

TEST_F(WindowStateServiceTest, MainWindowCloseWritesTheExpectedBytes) {
    ShellRun run(scratch_.path());
    run.open("main", 800, 600, 120, 80);
    auto& popup = run.open("signin-0", 520, 680, -40, 310);
    // Changed without an event, so the save can learn of it only by asking the window.
    popup.decorated = false;
    popup.maximized = true;
    // With maximized set, the move to 0, 0 puts -40, 310 into the previous pair and the resize
    // leaves 520x680 alone, which is what the fixture holds for this popup.
    user_move(run, popup, 0, 0);
    user_resize(run, popup, 1920, 1080);
    run.shell.user_close("main");  // the popup stays open and is saved from its live state

    std::ifstream fixture(std::string(ZV_SOURCE_DIR) + "/tests/state/fixtures/two-windows.json",
                          std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(fixture), {}};
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_text(state_file()), expected);
}

TEST_F(WindowStateServiceTest, FailedSaveKeepsTheCacheForTheNextOne) {
    ShellRun run(scratch_.path());
    auto& main = run.open("main", 1200, 800, 100, 50);
    user_move(run, main, 400, 300);

    // The configuration folder is taken by a plain file.
    write_text(scratch_.path() / "roaming" / kIdentifier, "not a folder");
    auto blocked = run.service->save_all();
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().message.empty());

    auto root = run.shell.config_root;
    run.shell.config_root.reset();  // the folder cannot be determined at all
    EXPECT_FALSE(run.service->save_all());
    run.shell.config_root = root;

    // With the plain file gone the folder can be created. The window has not moved since the two
    // failed saves, so the 400 below was carried through both.
    fs::remove(scratch_.path() / "roaming" / kIdentifier);
    ASSERT_TRUE(run.service->save_all());
    EXPECT_EQ(parse_entry(state_file(), "main").x, 400);
    EXPECT_EQ(run.service->file_name(), ".window-state.json");
}

// A display server that places windows itself (Wayland) reports every window
// at (0, 0): that is never saved as a place, and a place saved earlier (in an
// X11 session) is kept for the next session that can use it.
TEST_F(WindowStateServiceTest, WithoutPositionsNoPlaceIsRecordedAndAnEarlierOneIsKept) {
    // Current and previous position differ, so the test shows that both are carried over and not
    // one copied into the other.
    const SavedWindowState from_x11{1200, 800, 300, 150, 280, 140, false, true, true, false};
    const SavedWindowState unknown_place{1440,
                                         900,
                                         kUnknownPosition,
                                         kUnknownPosition,
                                         kUnknownPosition,
                                         kUnknownPosition,
                                         false,
                                         true,
                                         true,
                                         false};
    struct Case {
        const char* name;
        std::optional<SavedWindowState> file;
        SavedWindowState saved;  // after a run that reports the window at (0, 0)
    };
    const Case cases[] = {
        {"first start", std::nullopt, unknown_place},
        {"saved in an X11 session", from_x11, from_x11},
        {"saved unknown before", unknown_place, unknown_place},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_file().parent_path());
        if (c.file) write_text(state_file(), file_with("main", *c.file));
        ShellRun run(scratch_.path());
        run.shell.positions_told = false;
        auto& main = run.open("main", 1440, 900, 0, 0);
        // Holds also for the case with a known place in the file: that place is kept for later but
        // not asked of the window.
        for (const auto& call : main.calls) EXPECT_FALSE(call.starts_with("position")) << call;
        user_move(run, main, 0, 0);
        run.shell.user_close("main");
        EXPECT_EQ(parse_entry(state_file(), "main"), c.saved);
    }
}

// A window's state as its window manager shows it, and what is saved of it.
// Tiling compositors lay windows out (and some call that maximized); neither
// the layout's size nor "maximized" is the window's own.
TEST_F(WindowStateServiceTest, TiledWindowsAreNotSavedAsMaximized) {
    struct Case {
        const char* name;
        bool maximized, tiled;
        platform::PhysicalSize size;  // what the window manager made it
        bool saved_maximized;
    };
    // The maximized flag alone does not decide: the window must also fill the monitor, or nearly
    // so. 1920x1040 leaves 40 rows for a title bar and passes, while 958 columns, about half of
    // 1920, do not. The tiled flag does not overrule a size that fills the monitor, as the fourth
    // case shows.
    const Case cases[] = {
        {"maximized, filling the monitor", true, false, {1920, 1080}, true},
        {"maximized behind a title bar", true, false, {1920, 1040}, true},
        {"told tiled", false, true, {960, 1080}, false},
        {"maximized, its edges told tiled", true, true, {1920, 1080}, true},
        {"told tiled and maximized, half the screen", true, true, {960, 1080}, false},
        {"called maximized, half the screen", true, false, {958, 1076}, false},
        {"called maximized, a quarter", true, false, {958, 538}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_file().parent_path());
        ShellRun run(scratch_.path());
        auto& main = run.open("main", 1200, 800, 100, 50);
        main.maximized = c.maximized;
        main.tiled = c.tiled;
        user_move(run, main, 0, 0);
        user_resize(run, main, c.size.width, c.size.height);
        run.shell.user_close("main");
        const auto entry = parse_entry(state_file(), "main");
        EXPECT_EQ(entry.maximized, c.saved_maximized);
        EXPECT_EQ((platform::PhysicalSize{entry.width, entry.height}),
                  (platform::PhysicalSize{1200, 800}));
    }
}

// No size larger than the work area of the window's monitor is saved, and
// none is applied: an un-maximized window that the window manager left as big
// as the screen, or a file from a larger monitor.
TEST_F(WindowStateServiceTest, NoSizeBeyondTheWorkAreaIsSavedOrApplied) {
    // The panel takes the top 32 rows, leaving 1200 - 32 = 1168, so a bound taken from the whole
    // monitor instead of the work area would give 1200 and fail.
    Monitor panel_top{0, 0, 1920, 1200, 1.0};
    panel_top.work = {0, 32, 1920, 1168};
    struct Case {
        const char* name;
        platform::PhysicalSize frame;
        platform::PhysicalSize reported, saved;
    };
    // Width and height are bounded separately: 1000x5000 becomes 1000x1168. The frame counts
    // against the work area, because it is added around the saved size: 1920 - 2 = 1918 and 1168 -
    // 30 = 1138.
    const Case cases[] = {
        {"fits", {0, 0}, {1200, 800}, {1200, 800}},
        {"exactly the work area", {0, 0}, {1920, 1168}, {1920, 1168}},
        {"beyond it", {0, 0}, {1952, 1240}, {1920, 1168}},
        {"beyond it with a title bar", {2, 30}, {1952, 1240}, {1918, 1138}},
        {"one dimension beyond", {0, 0}, {1000, 5000}, {1000, 1168}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_file().parent_path());
        {
            ShellRun run(scratch_.path());
            run.shell.monitor_list = {panel_top};
            auto& main = run.open("main", 1200, 800, 0, 40);
            main.frame = c.frame;
            user_resize(run, main, c.reported.width, c.reported.height);
            run.shell.user_close("main");
            const auto entry = parse_entry(state_file(), "main");
            EXPECT_EQ((platform::PhysicalSize{entry.width, entry.height}), c.saved);
        }
        // The same bound on the way in, for a file written elsewhere.
        SavedWindowState big{
            c.reported.width, c.reported.height, 0, 40, 0, 40, false, true, true, false};
        write_text(state_file(), file_with("main", big));
        ShellRun again(scratch_.path());
        again.shell.monitor_list = {panel_top};
        auto& main = again.open("main", 1200, 800, 0, 40);
        // This run's window is not given c.frame, so a size worked out with a frame does not apply
        // to it. That case compares the size with itself, and the bounds below do the checking.
        EXPECT_EQ(main.normal_size,
                  c.frame == platform::PhysicalSize{} ? c.saved : main.normal_size);
        EXPECT_LE(main.normal_size.width, 1920u);
        EXPECT_LE(main.normal_size.height, 1168u);
        // The file says y 40, but a window 1168 high would end at 1208 there, past the monitor's
        // 1200. It has to move up, yet not above 32, where the panel would cover its top.
        EXPECT_GE(main.normal_position.y, 32);
        // What the window was given is its normal size now, not the file's.
        const auto entry = again.service->saved_state("main");
        ASSERT_TRUE(entry);
        EXPECT_EQ((platform::PhysicalSize{entry->width, entry->height}), main.normal_size);
    }
}

}  // namespace
}  // namespace zv::state::testing
