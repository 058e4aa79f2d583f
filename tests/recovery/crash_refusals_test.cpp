#include "recovery/crash_refusals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::recovery {
namespace {

const std::string kPage = "https://app.zorvane.com/deals";

// The window shows kPage; a frame of another site starts loading `frame` while
// an innocent frame loads too; `frame`'s load is cancelled, then the process crashes.
CrashRefusals crash_during_frame_load(const std::string& frame) {
    CrashRefusals r;
    r.navigation_started(kPage);
    r.load_started();
    r.load_succeeded(kPage, kPage);
    r.navigation_started("https://maps.example/embed?q=1");
    r.load_started();
    r.navigation_started(frame);
    r.load_started();
    r.load_failed(frame);
    r.process_crashed(kPage);
    return r;
}

TEST(CrashRefusals, TheFrameWhoseLoadFailedLastLosesItsWholeSite) {
    const auto r = crash_during_frame_load("https://ads.example/to-file?r=1");
    struct Case {
        std::string address;
        bool refused;
    };
    const std::vector<Case> cases{
        {"https://ads.example/to-file?r=1", true},
        {"https://ads.example/to-file?r=2", true},  // a new address each time
        {"https://ads.example/other", true},
        {"https://ads.example:8443/to-file", false},  // another origin
        {"http://ads.example/to-file", false},        // another origin
        {"https://maps.example/embed?q=1", false},    // was loading, but not to blame
        {kPage, false},                               // the page itself
        {"https://app.zorvane.com/contacts", false},  // the page's own site
    };
    for (const auto& c : cases)
        EXPECT_EQ(!r.refusal(c.address, kPage).empty(), c.refused) << c.address;
    EXPECT_EQ(r.refusal("https://ads.example/x", kPage),
              "a load from https://ads.example crashed the web process before");
    EXPECT_EQ(r.refusal("https://ads.example/to-file?r=1", kPage),
              "it was loading when the web process crashed");
}

TEST(CrashRefusals, ACulpritOfThePagesOwnSiteIsRefusedByItsAddressOnly) {
    CrashRefusals r;
    r.navigation_started("https://app.zorvane.com/to-file");
    r.load_started();
    r.load_failed("https://app.zorvane.com/to-file");
    r.process_crashed(kPage);
    EXPECT_FALSE(r.refusal("https://app.zorvane.com/to-file", kPage).empty());
    EXPECT_TRUE(r.refusal("https://app.zorvane.com/to-file?again", kPage).empty());
    EXPECT_TRUE(r.refusal(kPage, kPage).empty());
}

TEST(CrashRefusals, WithoutACulpritWhatWasUnderWayIsRefusedByAddress) {
    // Nothing failed just before the crash; a failure followed by another load
    // event is no culprit either.
    for (bool stale_failure : {false, true}) {
        CrashRefusals r;
        r.navigation_started("https://ads.example/a");
        r.navigation_started("https://maps.example/embed");
        if (stale_failure) r.load_failed("https://ads.example/a");
        r.load_started();
        r.process_crashed(kPage);
        for (const char* address : {"https://ads.example/a", "https://maps.example/embed"})
            EXPECT_FALSE(r.refusal(address, kPage).empty()) << address << stale_failure;
        EXPECT_TRUE(r.refusal("https://ads.example/b", kPage).empty()) << stale_failure;
    }
}

TEST(CrashRefusals, LoadedNavigationsAndOtherEndsAreNotHeldAgainstAnyone) {
    CrashRefusals r;
    r.navigation_started("https://ads.example/a");
    r.navigation_started("https://ads.example/b");
    r.load_started();
    r.load_succeeded("https://ads.example/a", "https://ads.example/b");  // redirected, loaded
    r.navigation_started("https://maps.example/embed");
    r.process_ended();  // not a crash: forgotten
    r.process_crashed(kPage);
    for (const char* address :
         {"https://ads.example/a", "https://ads.example/b", "https://maps.example/embed"})
        EXPECT_TRUE(r.refusal(address, kPage).empty()) << address;
}

TEST(CrashRefusals, AnAddressTooLongToKeepIsNotKept) {
    // A data: frame of a few MiB under way at a crash: nothing of it is held.
    CrashRefusals r;
    const std::string huge = "data:text/html," + std::string(4 << 20, 'a');
    const std::string long_enough = "https://ads.example/?" + std::string(8000, 'q');
    for (const auto& address : {huge, long_enough}) r.navigation_started(address);
    r.load_started();
    for (const auto& address : {huge, long_enough}) r.load_failed(address);
    r.process_crashed(kPage);
    EXPECT_TRUE(r.refusal(huge, kPage).empty());
    EXPECT_FALSE(r.refusal(long_enough, kPage).empty());
    EXPECT_FALSE(r.refusal("https://ads.example/other", kPage).empty());
}

TEST(CrashRefusals, ThePageAndAddressesWithoutAnOriginAreNeverRefusedWhole) {
    CrashRefusals r;
    const std::vector<std::string> culprits{"data:text/html,boom", "about:blank", "not a url",
                                            kPage};
    for (const auto& culprit : culprits) r.navigation_started(culprit);
    r.load_started();
    for (const auto& culprit : culprits) r.load_failed(culprit);
    r.process_crashed(kPage);
    EXPECT_FALSE(r.refusal("data:text/html,boom", kPage).empty());
    EXPECT_TRUE(r.refusal("data:text/html,other", kPage).empty());
    EXPECT_TRUE(r.refusal("about:srcdoc", kPage).empty());
    EXPECT_TRUE(r.refusal(kPage, kPage).empty());
    EXPECT_TRUE(r.refusal("", kPage).empty());
}

}  // namespace
}  // namespace zv::recovery
