// A process killed at any moment of a save must leave the previous complete
// file or the new complete file, never a truncated or mixed one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "state/window_state_file.hpp"
#include "state/window_state_test_support.hpp"

namespace zv::state::testing {
namespace {

constexpr int kFillerEntries = 3000;  // makes each write long enough to be cut into
constexpr int kLiveWindows = 20;

// Runs in the child: saves over and over, each time with every live window one
// pixel wider than the time before. Never returns.
[[noreturn]] void save_forever(const fs::path& root) {
    try {
        ShellRun run(root);
        std::vector<MemoryWindow*> windows;
        for (int i = 0; i < kLiveWindows; ++i) {
            windows.push_back(&run.open("live-" + std::to_string(i), 800, 600, 10, 10));
        }
        for (std::uint32_t generation = 1;; ++generation) {
            for (auto* w : windows) {
                w->size = {800 + generation, 600};
                run.shell.fire_window_event(w->label(), {WindowEvent::Kind::Resized, {}, w->size});
            }
            if (!run.service->save_all()) ::_exit(3);
        }
    } catch (...) {
        ::_exit(2);
    }
}

TEST(WindowStateCrashSafety, KilledDuringRepeatedSavesLeavesAWholeFile) {
    ScratchFolder scratch("crash");
    const fs::path file = scratch.path() / "roaming" / kIdentifier / ".window-state.json";
    WindowStateMap filler;
    for (int i = 0; i < kFillerEntries; ++i) {
        filler.emplace("old-" + std::to_string(i),
                       SavedWindowState{1024, 768, i, -i, i, -i, false, true, true, false});
    }
    write_text(file, *serialize_window_state_file(filler));

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto before = fs::last_write_time(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(scratch.path());

        // Let it get at least one save done, then kill it somewhere in the
        // middle of a later one.
        for (int i = 0; i < 2000 && fs::last_write_time(file) == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1500 * round + 300));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saving child stopped by itself, status " << status;

        auto text = read_text(file);
        ASSERT_TRUE(text);
        auto parsed = parse_window_state_file(*text);
        ASSERT_TRUE(parsed) << parsed.error().message << " (" << text->size() << " bytes)";
        ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kFillerEntries + kLiveWindows));
        // All live windows come from one and the same save.
        const auto width = parsed->at("live-0").width;
        for (int i = 1; i < kLiveWindows; ++i) {
            EXPECT_EQ(parsed->at("live-" + std::to_string(i)).width, width);
        }
    }
}

}  // namespace
}  // namespace zv::state::testing
