// How a window manager's configure and state notices become Moved and Resized
// events: nothing of the placement itself, everything the user does after it
// (or while it is still going on), and one move per maximize.
#include "platform/window_placement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::platform {
namespace {

constexpr WindowGeometry kNormal{{260, 140}, {1440, 900}};
constexpr WindowGeometry kMaximized{{0, 0}, {1920, 1061}};
// openbox's first step to the corner still has the frame's border around it.
constexpr WindowGeometry kMaximizing{{-1, -1}, {1920, 1061}};

std::string describe(const std::vector<WindowEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += "; ";
        if (e.kind == WindowEvent::Kind::Moved)
            out += "moved " + std::to_string(e.position.x) + "," + std::to_string(e.position.y);
        else if (e.kind == WindowEvent::Kind::Resized)
            out += "resized " + std::to_string(e.size.width) + "x" + std::to_string(e.size.height);
        else
            out += "other";
    }
    return out;
}

// A window being driven through its notices, with a clock in microseconds.
struct Driver {
    WindowPlacement p;
    std::int64_t now = 1'000'000;

    void map() { p.mapped(now); }
    void state(bool maximized, bool fullscreen = false) { p.state_changed(maximized, fullscreen); }
    std::string configure(const WindowGeometry& g) { return describe(p.configured(g)); }
    // The quiet timer runs out `after_ms` from now.
    std::string quiet(const WindowGeometry& g, std::int64_t after_ms = WindowPlacement::kQuietMs) {
        now += after_ms * 1000;
        auto events = p.quiet(now, g);
        return events ? describe(*events) : "waiting";
    }
};

TEST(WindowPlacement, PlacementStepsAreNotTheUsers) {
    Driver d;
    EXPECT_EQ(d.configure(kNormal), "");  // realized, not yet mapped
    EXPECT_FALSE(d.p.placing());
    d.map();
    EXPECT_TRUE(d.p.placing());
    EXPECT_EQ(d.configure({{0, 0}, {1440, 900}}), "");
    EXPECT_EQ(d.configure(kNormal), "");
    EXPECT_FALSE(d.p.placed());
    // Where it stands once placed is reported: a move made while the window
    // manager was still at work would be lost otherwise.
    EXPECT_EQ(d.quiet(kNormal), "moved 260,140; resized 1440x900");
    EXPECT_TRUE(d.p.placed());
    EXPECT_FALSE(d.p.placing());
    EXPECT_EQ(d.configure(kNormal), "");  // nothing changed
    EXPECT_EQ(d.configure({{300, 140}, {1440, 900}}), "moved 300,140");
    EXPECT_EQ(d.configure({{300, 140}, {1200, 700}}), "resized 1200x700");
    d.map();  // shown again after hiding: placed already
    EXPECT_FALSE(d.p.placing());
}

TEST(WindowPlacement, WhatThePlacementReportsDependsOnWhatWasAsked) {
    struct Case {
        const char* name;
        bool ask_maximized, ask_fullscreen;
        bool maximized, fullscreen;  // when the timer runs out
        WindowGeometry at;
        const char* reported;
    };
    const Case cases[] = {
        // The monitor's geometry is not the window's own: nothing to remember.
        {"maximized as asked", true, false, true, false, kMaximized, ""},
        {"full screen as asked", false, true, false, true, {{0, 0}, {1920, 1080}}, ""},
        // The user (or the window manager) maximized it before it was placed:
        // the position it left must become the one to go back to.
        {"maximized unasked", false, false, true, false, kMaximized,
         "moved 0,0; resized 1920x1061"},
        {"full screen unasked",
         false,
         false,
         false,
         true,
         {{0, 0}, {1920, 1080}},
         "moved 0,0; resized 1920x1080"},
        {"normal", false, false, false, false, kNormal, "moved 260,140; resized 1440x900"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.p.ask_maximized(c.ask_maximized);
        d.p.ask_fullscreen(c.ask_fullscreen);
        d.map();
        d.state(c.maximized, c.fullscreen);
        EXPECT_EQ(d.quiet(c.at), c.reported);
        EXPECT_TRUE(d.p.placed());
    }
}

TEST(WindowPlacement, AMaximizeAskedForIsAwaitedUpToALimit) {
    Driver granted;
    granted.p.ask_maximized(true);
    granted.map();
    // A slow window manager: quiet, but not maximized yet.
    EXPECT_EQ(granted.quiet(kNormal), "waiting");
    EXPECT_EQ(granted.quiet(kNormal, 1000), "waiting");
    EXPECT_TRUE(granted.p.placing());
    granted.state(true);
    EXPECT_EQ(granted.configure(kMaximizing), "");
    EXPECT_EQ(granted.quiet(kMaximized), "");
    // Its later steps to the corner are no moves either.
    EXPECT_EQ(granted.configure({{0, 0}, {1920, 1061}}), "");

    Driver refused;
    refused.p.ask_maximized(true);
    refused.map();
    EXPECT_EQ(refused.quiet(kNormal, WindowPlacement::kLimitUs / 1000 - 1), "waiting");
    EXPECT_EQ(refused.quiet(kNormal, 1), "moved 260,140; resized 1440x900");

    Driver unasked;  // asked, then asked otherwise before it was mapped
    unasked.p.ask_maximized(true);
    unasked.p.ask_maximized(false);
    unasked.map();
    EXPECT_EQ(unasked.quiet(kNormal), "moved 260,140; resized 1440x900");
}

TEST(WindowPlacement, AMaximizeInStepsIsOneMove) {
    for (const bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "full screen" : "maximized");
        Driver d;
        d.map();
        d.quiet(kNormal);
        for (int round = 0; round < 2; ++round) {
            d.state(!fullscreen, fullscreen);
            EXPECT_EQ(d.configure(kMaximizing), "moved -1,-1; resized 1920x1061");
            EXPECT_EQ(d.configure(kMaximized), "");  // the second step is no move
            // Back to normal: the move back is reported, and the next maximize
            // is a move away from the normal position again.
            d.state(false);
            EXPECT_EQ(d.configure(kNormal), "moved 260,140; resized 1440x900");
        }
    }
}

TEST(WindowPlacement, MaximizedToFullScreenIsNoMove) {
    Driver d;
    d.map();
    d.quiet(kNormal);
    d.state(true);
    EXPECT_EQ(d.configure(kMaximized), "moved 0,0; resized 1920x1061");
    d.state(false, true);
    EXPECT_EQ(d.configure({{0, -19}, {1920, 1080}}), "resized 1920x1080");
    d.state(false, false);
    EXPECT_EQ(d.configure(kNormal), "moved 260,140; resized 1440x900");
}

TEST(WindowPlacement, AWindowPlacedMaximizedMovesOnlyWhenItLeavesTheState) {
    Driver d;
    d.p.ask_maximized(true);
    d.map();
    d.state(true);
    EXPECT_EQ(d.quiet(kMaximized), "");
    EXPECT_EQ(d.configure(kMaximizing), "");
    d.state(false);
    EXPECT_EQ(d.configure(kNormal), "moved 260,140; resized 1440x900");
}

// -- Keeping windows on screen --

constexpr ScreenArea kWork{0, 32, 1920, 1168};  // a 1920 x 1200 monitor below a top panel

TEST(WindowFit, SizesFitTheWorkAreaWithTheirFrame) {
    struct Case {
        const char* name;
        PhysicalSize inner, frame, fitted;
    };
    const Case cases[] = {
        {"fits", {1440, 900}, {0, 0}, {1440, 900}},
        {"the work area exactly", {1920, 1168}, {0, 0}, {1920, 1168}},
        {"wider", {2000, 900}, {0, 0}, {1920, 900}},
        {"too big at scale 2", {2880, 1800}, {0, 0}, {1920, 1168}},
        {"a title bar counts", {1920, 1168}, {2, 60}, {1918, 1108}},
        {"a frame larger than the screen", {800, 600}, {4000, 4000}, {1, 1}},
        {"no size", {0, 0}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_size(c.inner, c.frame, kWork), c.fitted);
    }
}

TEST(WindowFit, AMinimumTheWorkAreaCannotGiveIsDropped) {
    using Min = MinimumSize;
    struct Case {
        const char* name;
        Min least;
        PhysicalSize frame;
        Min fitted;
    };
    const Case cases[] = {
        {"fits", {1000, 640}, {0, 0}, {1000, 640}},
        {"none", {}, {0, 0}, {}},
        {"one dimension only", {1000, std::nullopt}, {0, 0}, {1000, std::nullopt}},
        {"the work area exactly", {1920, 1168}, {0, 0}, {1920, 1168}},
        {"logical pixels at scale 2 on a 1920 x 1200 screen", {2000, 1280}, {0, 0}, {}},
        {"too wide only", {2000, 640}, {0, 0}, {std::nullopt, 640}},
        {"the frame makes it too high", {1000, 1168}, {2, 30}, {1000, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_minimum(c.least, c.frame, kWork), c.fitted);
    }
}

TEST(WindowFit, PositionsMoveTheLeastIntoTheWorkArea) {
    struct Case {
        const char* name;
        PhysicalPosition at;
        PhysicalSize outer;
        PhysicalPosition fitted;
    };
    const Case cases[] = {
        {"inside", {100, 100}, {800, 600}, {100, 100}},
        {"under the panel", {100, 0}, {800, 600}, {100, 32}},
        {"off the left", {-300, 100}, {800, 600}, {0, 100}},
        {"off the bottom right", {1500, 1000}, {800, 600}, {1120, 600}},
        {"the popup at (2, 535) on a 1200-high screen", {2, 535}, {520, 712}, {2, 488}},
        {"larger than the work area", {500, 500}, {3000, 2000}, {0, 32}},
        {"far away", {-2147483647, 2147483647}, {800, 600}, {0, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_position(c.at, c.outer, kWork), c.fitted);
    }
}

TEST(WindowFit, PopupsOpenCentredOnTheirOpenerAndFullyOnItsMonitor) {
    struct Case {
        const char* name;
        ScreenArea opener;
        PhysicalSize popup;
        PhysicalPosition at;
    };
    const Case cases[] = {
        {"centred", {200, 100, 1440, 900}, {520, 712}, {660, 194}},
        {"opener larger than the popup's room", {0, 32, 1920, 1168}, {520, 712}, {700, 260}},
        {"opener near the bottom", {100, 900, 800, 600}, {520, 712}, {240, 488}},
        {"opener half off the left", {-700, 200, 800, 600}, {520, 712}, {0, 144}},
        {"popup taller than the work area", {200, 100, 1440, 900}, {520, 1400}, {660, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centred_on(c.opener, c.popup, kWork), c.at);
    }
}

TEST(WindowFit, TheMonitorOfAWindow) {
    Monitor left{0, 0, 1920, 1080, 1.0};
    Monitor right{1920, 0, 2560, 1440, 2.0};
    right.work = {1920, 0, 2560, 1400};
    const std::vector<Monitor> both{left, right};
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        ScreenArea outer;
        std::optional<std::int32_t> monitor_x;  // which one, by its left edge
    };
    const Case cases[] = {
        {"on the left", both, {100, 100, 800, 600}, 0},
        {"centre on the right", both, {1700, 100, 800, 600}, 1920},
        {"centre on none, mostly right", both, {1800, -900, 1000, 1000}, 1920},
        {"on no monitor", both, {-5000, -5000, 10, 10}, 0},
        {"no monitors", {}, {0, 0, 10, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = monitor_for(c.monitors, c.outer);
        EXPECT_EQ(m ? std::optional(m->x) : std::nullopt, c.monitor_x);
    }
    EXPECT_EQ(work_area(left), (ScreenArea{0, 0, 1920, 1080}));
    EXPECT_EQ(work_area(right), (ScreenArea{1920, 0, 2560, 1400}));
}

TEST(WindowFit, TiledIsNotMaximized) {
    struct Case {
        const char* name;
        bool maximized, tiled;
        PhysicalSize outer;
        Zoom zoom;
    };
    const Case cases[] = {
        {"normal", false, false, {1440, 900}, Zoom::Normal},
        {"maximized", true, false, {1920, 1168}, Zoom::Maximized},
        {"maximized, title bar left out", true, false, {1920, 1140}, Zoom::Maximized},
        {"told tiled", false, true, {960, 1168}, Zoom::Tiled},
        {"maximized, its edges told tiled", true, true, {1920, 1168}, Zoom::Maximized},
        {"told tiled and maximized, half the screen", true, true, {960, 1168}, Zoom::Tiled},
        {"called maximized, left half", true, false, {956, 1164}, Zoom::Tiled},
        {"called maximized, bottom half", true, false, {1916, 580}, Zoom::Tiled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zoom_of(c.maximized, c.tiled, c.outer, kWork), c.zoom);
    }
    EXPECT_EQ(zoom_of(true, false, {100, 100}, {}), Zoom::Maximized);  // no work area known
}

}  // namespace
}  // namespace zv::platform
