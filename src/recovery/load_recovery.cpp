/*
 * Turns load failures, process ends and timer or network events into a RecoveryAction, and touches
 * no window itself. load_failed stores the address in waiting_ and counts attempts_; retry_due and
 * network_back hand that address back as a load, and load_succeeded clears both. Process ends
 * follow a separate path, judged by last_crash_ and the time passed in.
 */
#include "recovery/load_recovery.hpp"

#include <algorithm>

namespace zv::recovery {

// Attempts 0 to 4 wait 3, 6, 12, 24 and 48 seconds; attempt 5 gives 96, cut to 60.
std::chrono::seconds retry_delay(unsigned attempt) {
    constexpr std::chrono::seconds kFirst{3}, kLongest{60};
    // Past 5 doublings the delay is capped anyway; stop shifting before it overflows.
    const std::chrono::seconds doubled = kFirst * (1 << std::min(attempt, 5u));
    return std::min(doubled, kLongest);
}

RecoveryAction LoadRecovery::load_failed(const std::string& address, LoadFailureKind kind) {
    // A load that did not fail leaves waiting_ and attempts_ as they are, so a pending retry
    // survives it.
    if (!is_failure(kind)) return {};
    RecoveryAction action;
    action.kind = RecoveryAction::Kind::ShowPage;
    action.page.address = address;
    action.page.reason = std::string(describe(kind));
    if (!retries_) {
        action.page.kind = ShellPage::Kind::Short;
        return action;
    }
    action.page.kind =
        is_unreachable(kind) ? ShellPage::Kind::Unreachable : ShellPage::Kind::NotLoaded;
    if (!retry_may_help(kind)) {
        waiting_.reset();  // this address waits for the user now
        return action;
    }
    waiting_ = address;
    // The count rises after use, so the first failure waits 3 seconds.
    action.retry_in = retry_delay(attempts_++);
    action.page.retry_in = action.retry_in;
    return action;
}

void LoadRecovery::load_succeeded() {
    attempts_ = 0;
    waiting_.reset();
}

RecoveryAction LoadRecovery::retry_due() {
    if (!waiting_) return {};
    return {RecoveryAction::Kind::Load, {}, *waiting_, std::nullopt};
}

RecoveryAction LoadRecovery::network_back() {
    if (!waiting_) return {};
    attempts_ = 0;
    return {RecoveryAction::Kind::Load, {}, *waiting_, std::nullopt};
}

RecoveryAction LoadRecovery::process_ended(const std::string& address, ProcessEnd reason,
                                           Clock::time_point now) {
    if (address.empty()) return {};
    // The shell ended the process itself to get the page back: load it.
    if (reason == ProcessEnd::EndedByShell) return {RecoveryAction::Kind::Load, {}, address, {}};
    // Processes ended by the shell returned above without setting last_crash_, so they never count
    // as the first crash.
    const bool again_soon = last_crash_ && now - *last_crash_ < kCrashLoopWindow;
    last_crash_ = now;
    if (!again_soon) return {RecoveryAction::Kind::Load, {}, address, {}};
    RecoveryAction action;
    action.kind = RecoveryAction::Kind::ShowPage;
    action.page.kind = retries_ ? ShellPage::Kind::Crashed : ShellPage::Kind::Short;
    action.page.address = address;
    std::string reason_text(describe(reason));
    if (reason_text[0] >= 'a' && reason_text[0] <= 'z')
        reason_text[0] = static_cast<char>(reason_text[0] - 'a' + 'A');
    action.page.reason = reason_text + ", twice in a short time.";
    return action;
}

}  // namespace zv::recovery
