#include "recovery/load_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zv::recovery {
namespace {

using namespace std::chrono_literals;
using Kind = RecoveryAction::Kind;

TEST(RetryDelay, StartsWithAFewSecondsAndGrowsToAboutAMinute) {
    const std::vector<std::chrono::seconds> expected{3s, 6s, 12s, 24s, 48s, 60s, 60s};
    for (unsigned i = 0; i < expected.size(); ++i) EXPECT_EQ(retry_delay(i), expected[i]) << i;
    // Far-off attempts neither overflow nor shrink.
    EXPECT_EQ(retry_delay(64), 60s);
    EXPECT_EQ(retry_delay(~0u), 60s);
}

TEST(LoadFailureKinds, OnlyFailuresToReachTheServiceShowTheShellsPage) {
    struct Case {
        LoadFailureKind kind;
        bool failure, unreachable, retry;
    };
    const Case cases[] = {
        {LoadFailureKind::Cancelled, false, false, false},
        {LoadFailureKind::Interrupted, false, false, false},
        {LoadFailureKind::Other, true, false, false},
        {LoadFailureKind::Offline, true, true, true},
        {LoadFailureKind::NameNotResolved, true, true, true},
        {LoadFailureKind::CannotConnect, true, true, true},
        {LoadFailureKind::ConnectionLost, true, true, true},
        {LoadFailureKind::TimedOut, true, true, true},
        {LoadFailureKind::NoAnswer, true, true, true},
        {LoadFailureKind::SecureConnection, true, true, true},
        {LoadFailureKind::CertificateRejected, true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_failure(c.kind), c.failure) << static_cast<int>(c.kind);
        EXPECT_EQ(is_unreachable(c.kind), c.unreachable) << static_cast<int>(c.kind);
        EXPECT_EQ(retry_may_help(c.kind), c.retry) << static_cast<int>(c.kind);
        if (c.failure) {
            EXPECT_FALSE(describe(c.kind).empty());
        }
    }
}

TEST(LoadRecovery, RetriesTheFailedAddressWithGrowingDelays) {
    LoadRecovery r(true);
    const std::string address = "https://app.zorvane.com/deals/?id=4";
    for (auto expected : {3s, 6s, 12s}) {
        auto a = r.load_failed(address, LoadFailureKind::ConnectionLost);
        ASSERT_EQ(a.kind, Kind::ShowPage);
        EXPECT_EQ(a.page.kind, ShellPage::Kind::Unreachable);
        EXPECT_EQ(a.page.address, address);
        EXPECT_EQ(a.retry_in, expected);
        EXPECT_EQ(a.page.retry_in, expected);
        auto retry = r.retry_due();
        EXPECT_EQ(retry.kind, Kind::Load);
        EXPECT_EQ(retry.address, address);
    }
    // The service answers: the next failure starts over with a short delay.
    r.load_succeeded();
    EXPECT_EQ(r.retry_due().kind, Kind::None);
    EXPECT_EQ(r.load_failed(address, LoadFailureKind::CannotConnect).retry_in, 3s);
}

TEST(LoadRecovery, TheNetworkComingBackRetriesAtOnceAndRestartsTheBackoff) {
    LoadRecovery r(true);
    EXPECT_EQ(r.network_back().kind, Kind::None);  // nothing waits
    for (int i = 0; i < 4; ++i) (void)r.load_failed("https://a.example/", LoadFailureKind::Offline);
    auto now = r.network_back();
    EXPECT_EQ(now.kind, Kind::Load);
    EXPECT_EQ(now.address, "https://a.example/");
    EXPECT_EQ(r.load_failed("https://a.example/", LoadFailureKind::Offline).retry_in, 3s);
}

TEST(LoadRecovery, ANewFailureReplacesTheAddressThatWaits) {
    LoadRecovery r(true);
    (void)r.load_failed("https://app.zorvane.com/", LoadFailureKind::CannotConnect);
    (void)r.load_failed("https://app.zorvane.com/deals/", LoadFailureKind::CannotConnect);
    EXPECT_EQ(r.retry_due().address, "https://app.zorvane.com/deals/");
}

TEST(LoadRecovery, StoppedAndRedirectedLoadsChangeNothing) {
    LoadRecovery r(true);
    (void)r.load_failed("https://app.zorvane.com/", LoadFailureKind::CannotConnect);
    for (auto kind : {LoadFailureKind::Cancelled, LoadFailureKind::Interrupted})
        EXPECT_EQ(r.load_failed("https://elsewhere.example/", kind).kind, Kind::None);
    EXPECT_EQ(r.retry_due().address, "https://app.zorvane.com/");
}

TEST(LoadRecovery, FailuresThatWaitingCannotMendShowThePageAndWaitForTheUser) {
    struct Case {
        LoadFailureKind kind;
        ShellPage::Kind page;
    };
    for (const auto& c : {Case{LoadFailureKind::CertificateRejected, ShellPage::Kind::Unreachable},
                          Case{LoadFailureKind::Other, ShellPage::Kind::NotLoaded}}) {
        LoadRecovery r(true);
        (void)r.load_failed("https://app.zorvane.com/", LoadFailureKind::CannotConnect);
        auto a = r.load_failed("https://app.zorvane.com/x", c.kind);
        EXPECT_EQ(a.kind, Kind::ShowPage);
        EXPECT_EQ(a.page.kind, c.page);
        EXPECT_FALSE(a.retry_in);
        EXPECT_FALSE(a.page.retry_in);
        // Nothing is retried later, not even when the network comes back.
        EXPECT_EQ(r.retry_due().kind, Kind::None);
        EXPECT_EQ(r.network_back().kind, Kind::None);
    }
}

TEST(LoadRecovery, PopupsShowTheShortPageAndNeverRetry) {
    LoadRecovery r(false);
    auto a = r.load_failed("https://accounts.google.com/signin", LoadFailureKind::CannotConnect);
    EXPECT_EQ(a.kind, Kind::ShowPage);
    EXPECT_EQ(a.page.kind, ShellPage::Kind::Short);
    EXPECT_FALSE(a.retry_in);
    EXPECT_EQ(r.retry_due().kind, Kind::None);
    EXPECT_EQ(r.network_back().kind, Kind::None);
}

TEST(LoadRecovery, AProcessThatDiesIsReloadedOnceThenThePageShows) {
    LoadRecovery r(true);
    const auto t0 = Clock::time_point{} + 1h;
    const std::string address = "https://app.zorvane.com/deals/";
    auto first = r.process_ended(address, ProcessEnd::Crashed, t0);
    EXPECT_EQ(first.kind, Kind::Load);
    EXPECT_EQ(first.address, address);
    auto second = r.process_ended(address, ProcessEnd::OutOfMemory, t0 + 5s);
    ASSERT_EQ(second.kind, Kind::ShowPage);
    EXPECT_EQ(second.page.kind, ShellPage::Kind::Crashed);
    EXPECT_EQ(second.page.address, address);
    EXPECT_NE(second.page.reason.find("too much memory"), std::string::npos);
    EXPECT_EQ(second.page.reason.front(), 'T');
    EXPECT_FALSE(second.retry_in);  // the user decides when to reload
    // Long after, a crash is a new incident: reload again at once.
    EXPECT_EQ(r.process_ended(address, ProcessEnd::Crashed, t0 + 5s + kCrashLoopWindow).kind,
              Kind::Load);
}

TEST(LoadRecovery, AProcessTheShellEndedIsAlwaysLoadedAgain) {
    LoadRecovery r(true);
    const auto t0 = Clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.process_ended("https://a.example/", ProcessEnd::EndedByShell, t0 + i * 1s).kind,
                  Kind::Load);
    // And it does not count towards a crash loop.
    EXPECT_EQ(r.process_ended("https://a.example/", ProcessEnd::Crashed, t0 + 3s).kind, Kind::Load);
}

TEST(LoadRecovery, AProcessEndWithNothingToShowDoesNothing) {
    LoadRecovery r(true);
    EXPECT_EQ(r.process_ended("", ProcessEnd::Crashed, Clock::now()).kind, Kind::None);
}

}  // namespace
}  // namespace zv::recovery
