#pragma once
// What a window does when its page cannot be loaded or its web process dies:
// the decisions, free of any engine. The window shell feeds events in and
// carries out the answers (show the shell's page, load an address, arm a timer).
#include <chrono>
#include <optional>
#include <string>

#include "recovery/load_failure.hpp"
#include "recovery/shell_page.hpp"

namespace zv::recovery {

using Clock = std::chrono::steady_clock;

// How long to wait before the automatic retry number `attempt` (0-based):
// a few seconds at first, doubling up to about a minute, then every minute.
std::chrono::seconds retry_delay(unsigned attempt);

// A second crash within this time of the reload after the first shows the
// shell's page instead of reloading again (a page that kills its process on
// every load would otherwise reload forever).
inline constexpr std::chrono::seconds kCrashLoopWindow{30};

// A top-level load without any progress for this long counts as unreachable.
inline constexpr std::chrono::seconds kStallTimeout{30};

// An unresponsive web process is left alone this long before the user is asked.
inline constexpr std::chrono::seconds kUnresponsiveGrace{5};

struct RecoveryAction {
    enum class Kind { None, ShowPage, Load } kind = Kind::None;
    ShellPage page;       // ShowPage
    std::string address;  // Load
    // ShowPage: arm the retry timer for this long (it calls retry_due).
    std::optional<std::chrono::seconds> retry_in;
};

class LoadRecovery {
  public:
    // `retries`: the window retries by itself (a main window); otherwise a
    // failure shows the short page and waits for the user.
    explicit LoadRecovery(bool retries) : retries_(retries) {}

    // A top-level load failed for `address`.
    RecoveryAction load_failed(const std::string& address, LoadFailureKind kind);
    // A page other than the shell's own finished loading: the service answers.
    void load_succeeded();
    // The retry timer fired.
    RecoveryAction retry_due();
    // The network came back: retry at once, and start the backoff afresh.
    RecoveryAction network_back();
    // The page's web process ended while the window meant to show `address`.
    RecoveryAction process_ended(const std::string& address, ProcessEnd reason,
                                 Clock::time_point now);

    // The address waiting for a retry, if any.
    const std::optional<std::string>& waiting() const { return waiting_; }

  private:
    bool retries_;
    unsigned attempts_ = 0;
    std::optional<std::string> waiting_;
    std::optional<Clock::time_point> last_crash_;
};

}  // namespace zv::recovery
