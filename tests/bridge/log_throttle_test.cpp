/*
 * Drives LogThrottle with hand-made time points instead of a real clock, so burst, refill and
 * suppressed-count results are exact and need no sleeping.
 */
#include "bridge/log_throttle.hpp"

#include <gtest/gtest.h>

namespace zv::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = LogThrottle::Clock;

TEST(LogThrottle, BurstThenOneLinePerIntervalWithACountOfTheRest) {
    LogThrottle throttle(3, 1s);
    const Clock::time_point t0{};
    struct Step {
        // Offset from t0, not from the previous step.
        Clock::duration at;
        std::optional<std::string> written;
    };
    const Step steps[] = {
        {0ms, "x\n"},
        {0ms, "x\n"},
        {10ms, "x\n"},
        {20ms, std::nullopt},  // burst spent
        {30ms, std::nullopt},
        {500ms, std::nullopt},
        {1010ms, "x (3 similar lines suppressed)\n"},  // one earned back
        {1020ms, std::nullopt},
        {2100ms, "x (1 similar line suppressed)\n"},
        {60s, "x\n"},  // a long quiet spell refills the burst, no more
        {60s, "x\n"},
        {60s, "x\n"},
        {60s, std::nullopt},
    };
    // All steps share one throttle, so their order matters: each result depends on the lines
    // admitted and refused before it.
    for (const auto& step : steps)
        EXPECT_EQ(throttle.admit("x", t0 + step.at), step.written)
            << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count();
}

TEST(LogThrottle, AClockThatGoesBackEarnsNothing) {
    LogThrottle throttle(1, 1s);
    const Clock::time_point t0 = Clock::time_point{} + 10s;
    EXPECT_TRUE(throttle.admit("x", t0));
    EXPECT_FALSE(throttle.admit("x", t0 - 5s));
    // Had the step back moved the reference time to t0 - 5s, 5.5s would seem to have passed here
    // and the line would be admitted.
    EXPECT_FALSE(throttle.admit("x", t0 + 500ms));
    EXPECT_EQ(throttle.admit("x", t0 + 1s), "x (2 similar lines suppressed)\n");
}

}  // namespace
}  // namespace zv::bridge
