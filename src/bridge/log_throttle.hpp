#pragma once
// Diagnostics that outside content can trigger at will (a wrong invoke key, an
// oversized message) go through a throttle, so a page that repeats the fault in
// a loop cannot flood the log or slow the shell down with writes.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace zv::bridge {

class LogThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    // Up to `burst` lines at once, then one more per `interval`.
    explicit LogThrottle(std::size_t burst = 5, Clock::duration interval = std::chrono::seconds(1));

    // The line to write now, or nothing when it is suppressed. A line written
    // after suppressed ones says how many were left out. `line` has no newline;
    // the result ends with one. Any thread.
    std::optional<std::string> admit(std::string_view line, Clock::time_point now = Clock::now());

  private:
    std::mutex mutex_;
    const std::size_t burst_;
    const Clock::duration interval_;
    double tokens_;
    std::optional<Clock::time_point> last_;
    std::size_t suppressed_ = 0;
};

// Writes admitted lines to the standard error stream.
void log_throttled(LogThrottle& throttle, std::string_view line);

}  // namespace zv::bridge
