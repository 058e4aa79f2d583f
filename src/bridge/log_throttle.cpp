/*
 * Limits log output with a token bucket: a written line spends one token, and elapsed time earns
 * tokens back up to the burst size. Refused lines are only counted; the next admitted line reports
 * that count and resets it.
 */
#include "bridge/log_throttle.hpp"

#include <algorithm>
#include <cstdio>

namespace zv::bridge {

LogThrottle::LogThrottle(std::size_t burst, Clock::duration interval)
    : burst_(std::max<std::size_t>(burst, 1)),
      interval_(interval),
      tokens_(static_cast<double>(burst_)) {}

std::optional<std::string> LogThrottle::admit(std::string_view line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (last_ && now > *last_ && interval_.count() > 0) {
        const double earned =
            std::chrono::duration<double>(now - *last_) / std::chrono::duration<double>(interval_);
        tokens_ = std::min(static_cast<double>(burst_), tokens_ + earned);
    }
    // Only a later time moves last_. A caller whose `now` is older than last_ earns nothing, so no
    // stretch of time is credited twice.
    if (!last_ || now > *last_) last_ = now;
    if (tokens_ < 1.0) {
        ++suppressed_;
        return std::nullopt;
    }
    tokens_ -= 1.0;
    std::string out(line);
    if (suppressed_ > 0) {
        out += " (" + std::to_string(suppressed_) + " similar line" +
               (suppressed_ == 1 ? "" : "s") + " suppressed)";
        suppressed_ = 0;
    }
    out += '\n';
    return out;
}

void log_throttled(LogThrottle& throttle, std::string_view line) {
    if (auto text = throttle.admit(line)) std::fputs(text->c_str(), stderr);
}

}  // namespace zv::bridge
