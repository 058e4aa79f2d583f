// One update cycle at a time, driven directly against the local feed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "test_env.hpp"
#include "update/messages.hpp"
#include "update/update_service.hpp"
#include "url/url.hpp"

namespace zv::update {
namespace {

namespace fs = std::filesystem;
using test::feed_server;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What the callbacks saw. The lambdas hold it through a shared_ptr, so it stays alive as long as
// any copy of them does.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<InstallPlan> launches;
    int pre_exits = 0;
};

// Drives check_and_stage and install_staged on a context whose feed folder, settings and callbacks
// belong to one test. publish() fills the folder, cycle() stages from it into ready_, and
// recorded_ shows which callbacks ran.
class UpdateCycle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { key_ = new test::MinisignKey(); }
    static void TearDownTestSuite() { delete key_; }

    void SetUp() override {
        ::unsetenv(kFeedOverrideVariable);
        prefix_ = feed_server().fresh_folder(&folder_);
        path_ = prefix_.substr(prefix_.find('/', 8));
        ctx_.settings = {{"endpoints", {prefix_ + "latest.json"}},
                         {"pubkey", key_->pubkey_text()},
                         {"windows", {{"installMode", "passive"}}}};
        // The baseline for "newer": 1.1.0 and up are staged, while 1.0.3 itself is not an update.
        ctx_.running_version = "1.0.3";
        ctx_.product_name = "Zorvane";
        ctx_.args = {"--flag"};
        ctx_.tls.ca_file = feed_server().ca_file.string();
        auto rec = recorded_;
        ctx_.emit_to_main = [rec](const std::string& event, const std::string& payload) {
            std::lock_guard lock(rec->mutex);
            rec->events.emplace_back(event, payload);
        };
        ctx_.pre_exit = [rec] { ++rec->pre_exits; };
        // Records the plan and then reports failure. A successful launch would make install_staged
        // end the process, and the test with it.
        ctx_.launch = [rec](const InstallPlan& plan) -> Result<void> {
            std::lock_guard lock(rec->mutex);
            rec->launches.push_back(plan);
            return fail(std::string(msg::kNoAssociatedApplication));
        };
    }
    // The environment belongs to the whole process, so a value left behind would redirect the feed
    // of later tests.
    void TearDown() override { ::unsetenv(kFeedOverrideVariable); }

    // Leaves the bytes in package_ for later comparison. The version must not be empty, since its
    // last character is passed to the package builder: '3' for 1.0.3, but '0' for both 1.2.0 and
    // 1.3.0, so tests tell those two apart by version.
    void publish(const std::string& version) {
        package_ = test::deb_package(2048, static_cast<std::uint8_t>(version.back()));
        test::publish_release(feed_server(), folder_, prefix_, *key_, version, package_);
    }

    // Runs one cycle; returns its result and what it wrote to stderr.
    std::pair<Result<void>, std::string> cycle() {
        // gtest allows one stderr capture at a time, so cycle() must not be called between another
        // CaptureStderr and its GetCapturedStderr.
        CaptureStderr();
        auto result = check_and_stage(ctx_, ready_);
        return {result, GetCapturedStderr()};
    }

    // Takes ready_.mutex itself, so a caller must have released it first; this is why tests that
    // touch ready_.staged lock it in a small block of their own.
    std::optional<std::string> staged() {
        std::lock_guard lock(ready_.mutex);
        if (!ready_.staged) return std::nullopt;
        return ready_.staged->release.version;
    }

    // Counts the requests the server saw for this version's package, which shows whether a cycle
    // fetched it again.
    std::size_t downloads(const std::string& version) {
        return feed_server().requests(path_ + "zorvane-" + version + ".deb").size();
    }

    static inline test::MinisignKey* key_ = nullptr;
    fs::path folder_;
    std::string prefix_;
    std::string path_;
    UpdaterContext ctx_;
    Ready ready_;
    std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
    std::vector<std::uint8_t> package_;
};

TEST(UpdateStatus, JsonForms) {
    EXPECT_EQ(status_json(std::nullopt), R"({"state":"none","version":null})");
    EXPECT_EQ(status_json("1.1.0"), R"({"state":"ready","version":"1.1.0"})");
    // This test binary never starts the service in-process.
    EXPECT_EQ(update_status_json(), R"({"state":"none","version":null})");
}

TEST_F(UpdateCycle, StagesAnnouncesOnceAndKeepsTheBytes) {
    publish("1.1.0");
    auto [first, err1] = cycle();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(err1, "quz-update: 1.1.0 downloaded, installs on quit\n");
    EXPECT_EQ(staged(), "1.1.0");
    EXPECT_EQ(ready_.staged->bytes, package_);
    EXPECT_EQ(status_json(staged()), R"({"state":"ready","version":"1.1.0"})");

    // The same release again: no download, no line, no event.
    auto [second, err2] = cycle();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(err2, "");
    EXPECT_EQ(downloads("1.1.0"), 1u);
    EXPECT_EQ(recorded_->events, (std::vector<std::pair<std::string, std::string>>{
                                     {"quz-update", R"({"state":"ready","version":"1.1.0"})"}}));
}

// Each version is newer than the running 1.0.3, and what matters next is only whether it differs
// from the staged one. Going back from 1.3.0 to 1.2.0 therefore replaces it, with a second
// download of 1.2.0 and a third event.
TEST_F(UpdateCycle, AnyOtherVersionReplacesTheStagedOne) {
    for (const char* version : {"1.2.0", "1.3.0", "1.2.0"}) {
        SCOPED_TRACE(version);
        publish(version);
        auto [result, err] = cycle();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(err, std::string("quz-update: ") + version + " downloaded, installs on quit\n");
        EXPECT_EQ(staged(), version);
        EXPECT_EQ(ready_.staged->bytes, package_);
    }
    EXPECT_EQ(downloads("1.2.0"), 2u);
    EXPECT_EQ(recorded_->events.size(), 3u);
    EXPECT_EQ(recorded_->events.back().second, R"({"state":"ready","version":"1.2.0"})");
}

TEST_F(UpdateCycle, NothingNewIsSilent) {
    for (const char* feed : {"204", "same"}) {
        SCOPED_TRACE(feed);
        if (std::string(feed) == "204") {
            test::write_text(folder_ / "latest.json.status", "204");
        } else {
            // The status file from the first round must go, or the feed would still answer 204 and
            // the comparison with the running version would not be reached.
            fs::remove(folder_ / "latest.json.status");
            publish("1.0.3");
        }
        auto [result, err] = cycle();
        EXPECT_TRUE(result);
        EXPECT_EQ(err, "");
        EXPECT_FALSE(staged());
    }
    EXPECT_TRUE(recorded_->events.empty());
}

TEST_F(UpdateCycle, FailedDownloadKeepsTheStagedUpdate) {
    publish("1.2.0");
    ASSERT_TRUE(cycle().first);
    // Announces 1.3.0 and then deletes its package, so the feed is valid but the download gets a
    // 404. The new release must not displace 1.2.0 before its bytes have arrived.
    auto doc = test::publish_release(feed_server(), folder_, prefix_, *key_, "1.3.0", package_);
    fs::remove(folder_ / "zorvane-1.3.0.deb");
    auto [result, err] = cycle();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "`Download request failed with status: 404 Not Found`");
    // check_and_stage hands its error back without printing it; the "check failed" line is added
    // by the service.
    EXPECT_EQ(err, "");
    EXPECT_EQ(staged(), "1.2.0");
}

TEST_F(UpdateCycle, BadSignatureStagesNothing) {
    publish("1.1.0");
    // The file is swapped after signing, so the feed still carries the signature of the original
    // bytes. One changed byte keeps the size the same.
    auto tampered = package_;
    tampered[10] ^= 0xFF;
    test::write_bytes(folder_ / "zorvane-1.1.0.deb", tampered);
    auto [result, err] = cycle();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, msg::kVerificationFailed);
    EXPECT_FALSE(staged());
    EXPECT_TRUE(recorded_->events.empty());
}

TEST_F(UpdateCycle, FeedOverrideVariable) {
    fs::path other;
    const std::string other_prefix = feed_server().fresh_folder(&other);
    test::publish_release(feed_server(), other, other_prefix, *key_, "1.4.0",
                          test::deb_package(99));
    publish("1.1.0");
    // Takes the wording from the URL parser itself, so the test checks only that the variable's
    // name is put in front of it.
    const std::string host_error = url::Url::parse("feed.example").error().message;
    const std::string insecure =
        "http://127.0.0.1:" + std::to_string(feed_server().port) + "/x.json";

    // An empty value behaves like an unset one and leaves the configured endpoint in use. A value
    // that is no URL, or one with plain http, fails the cycle rather than falling back to that
    // endpoint.
    struct Case {
        std::string value;
        std::string outcome;  // the staged version, or the error text
    } cases[] = {
        {"", "1.1.0"},
        {"feed.example", "QUZ_UPDATE_FEED: " + host_error},
        {insecure, std::string(msg::kInsecureEndpoint)},
        {other_prefix + "latest.json", "1.4.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("QUZ_UPDATE_FEED=" + c.value);
        ::setenv(kFeedOverrideVariable, c.value.c_str(), 1);
        {
            // Clears the result of the previous row, so a version found afterwards was staged by
            // this cycle. The block ends the lock before cycle() and staged() need the mutex.
            std::lock_guard lock(ready_.mutex);
            ready_.staged.reset();
        }
        auto [result, err] = cycle();
        // A row that takes the wrong branch still fails, because a version never equals an error
        // text.
        if (result) {
            EXPECT_EQ(staged(), c.outcome);
        } else {
            EXPECT_EQ(result.error().message, c.outcome);
        }
    }
}

// With nothing staged, even the pre-exit hook must stay uncalled.
TEST_F(UpdateCycle, QuitWithNothingStagedDoesNothing) {
    CaptureStderr();
    install_staged(ready_);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(recorded_->launches.empty());
    EXPECT_EQ(recorded_->pre_exits, 0);
}

// The launch callback from SetUp fails, so install_staged returns. By then the pre-exit hook has
// run once and the update is no longer staged, so a second call would have nothing to install.
TEST_F(UpdateCycle, FailedInstallIsLoggedAndDropped) {
    publish("1.1.0");
    ASSERT_TRUE(cycle().first);
    CaptureStderr();
    install_staged(ready_);
    EXPECT_EQ(GetCapturedStderr(),
              "quz-update: install failed: no application is associated with the installer\n");
    EXPECT_FALSE(staged());
    ASSERT_EQ(recorded_->launches.size(), 1u);
    EXPECT_EQ(recorded_->pre_exits, 1);
    const InstallPlan& plan = recorded_->launches[0];
    EXPECT_EQ(plan.kind, InstallerKind::Deb);
    // The name is built from the context's product name and the release version.
    EXPECT_EQ(plan.installer_file.filename(), "Zorvane-1.1.0-installer.deb");
    EXPECT_FALSE(fs::exists(plan.folder)) << "the temporary folder is removed after a failed start";
}

TEST_F(UpdateCycle, ShellCodeAtQuitMayAskForTheStatus) {
    publish("1.1.0");
    ASSERT_TRUE(cycle().first);
    Ready* ready = &ready_;
    std::string seen;
    {
        std::lock_guard lock(ready_.mutex);
        // install_staged receives only ready_, so it reaches its hooks through the staged release;
        // that is where this one has to be placed.
        ready_.staged->release.running.pre_exit = [ready, &seen] {
            // Would hang if install_staged still held the mutex while calling the hook. It has to
            // move the update out of ready_ and unlock first, which is also why the hook sees
            // "none".
            std::lock_guard lock(ready->mutex);  // what a status request does
            seen = status_json(ready->staged ? std::optional<std::string>("staged") : std::nullopt);
        };
    }
    CaptureStderr();
    install_staged(ready_);
    // Ends the capture and drops the expected failure line.
    GetCapturedStderr();
    EXPECT_EQ(seen, R"({"state":"none","version":null})");
}

TEST_F(UpdateCycle, TamperedStagedBytesAreNotInstalled) {
    publish("1.1.0");
    ASSERT_TRUE(cycle().first);
    // Changes the bytes after the cycle has already verified them, so the failure below shows that
    // the signature is checked again at install time, before launch.
    ready_.staged->bytes[20] ^= 1;
    CaptureStderr();
    install_staged(ready_);
    EXPECT_EQ(GetCapturedStderr(),
              "quz-update: install failed: The signature verification failed\n");
    EXPECT_TRUE(recorded_->launches.empty());
}

TEST_F(UpdateCycle, StartedInstallerEndsTheProcess) {
    publish("1.1.0");
    ASSERT_TRUE(cycle().first);
    auto rec = recorded_;
    const auto expected = package_;
    // Runs in the child process of EXPECT_EXIT, where a failed gtest check would not reach the
    // parent. Problems are returned as errors instead: install_staged then returns rather than
    // exiting, and the test fails.
    ctx_.launch = [rec, expected](const InstallPlan& plan) -> Result<void> {
        if (rec->pre_exits != 1) return fail("pre-exit clean-up did not run first");
        if (test::read_text(plan.installer_file) != std::string(expected.begin(), expected.end()))
            return fail("installer bytes differ");
        // A real installer keeps its folder; this one leaves nothing in the temporary folder.
        fs::remove_all(plan.folder);
        return {};
    };
    {
        std::lock_guard lock(ready_.mutex);
        // The staged release was made before ctx_.launch changed, so the new callback is set on it
        // directly.
        ready_.staged->release.running.launch = ctx_.launch;
    }
    EXPECT_EXIT(install_staged(ready_), ::testing::ExitedWithCode(0), "");
}

TEST_F(UpdateCycle, ServiceThreadChecksAtStart) {
    publish("1.1.0");
    // Atomic because the service thread sets it while the test's main thread polls it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ctx_.emit_to_main = [flag](const std::string&, const std::string&) { *flag = true; };
    // The service starts only in the child, so this process keeps its "none" status. The child
    // waits up to 600 times 50 ms, 30 seconds, for the event. The status must already be ready at
    // that point, so staging has to come before the announcement. On Linux, each comm file holds a
    // thread's name and a newline. _Exit does not flush stdio, hence the fflush, and it skips
    // destructors while the service thread still runs.
    EXPECT_EXIT(
        {
            start_update_service(ctx_);
            for (int i = 0; i < 600 && !*flag; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bool named = false;
            for (const auto& task : fs::directory_iterator("/proc/self/task"))
                named = named || test::read_text(task.path() / "comm") == "quz-update\n";
            const bool ready = update_status_json() == R"({"state":"ready","version":"1.1.0"})";
            std::fflush(nullptr);
            std::_Exit(*flag && named && ready ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "quz-update: 1\\.1\\.0 downloaded, installs on quit");
}

TEST_F(UpdateCycle, ServiceLogsAFailedCycle) {
    // An empty endpoint list makes the first check fail without any network access.
    ctx_.settings["endpoints"] = nlohmann::ordered_json::array();
    // The child exits with 0 in any case, so the stderr pattern decides the test; the two seconds
    // give the first check time to write its line.
    EXPECT_EXIT(
        {
            start_update_service(ctx_);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "quz-update: check failed: Updater does not have any endpoints set\\.\n");
}

TEST_F(UpdateCycle, FeedTextCannotBreakTheDiagnosticLine) {
    // In the raw string \n is a JSON escape, so the parsed version contains a real newline
    // followed by what looks like a success line.
    test::write_text(folder_ / "latest.json",
                     R"({"version":"1.2.0\nquz-update: 9.9.9 downloaded, installs on quit"})");
    // The anchors and [^\n]* require the whole output to be one line. The newline from the feed
    // must appear as the four characters \x0a, which the pattern spells with doubled backslashes.
    EXPECT_EXIT(
        {
            start_update_service(ctx_);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^quz-update: check failed: invalid semantic version `1\\.2\\.0\\\\x0aquz-update: "
        "9\\.9\\.9 "
        "downloaded, installs on quit`: [^\n]*\n$");
}

// The release helper used by the end-to-end tests produces what the cycle accepts.
TEST_F(UpdateCycle, ReleaseHelperOutputStages) {
    const std::string script = std::string(ZV_SOURCE_DIR) + "/tests/update/make_release.sh";
    test::TempDir keys;
    // The empty string stands for a plain run and is not passed on as an argument. Both rounds
    // publish 1.1.0 into the same folder with the same key directory.
    for (const char* tamper : {"", "--tamper"}) {
        SCOPED_TRACE(tamper);
        std::string pubkey;
        std::vector<std::string> argv = {"bash",  script,           keys.path().string(),
                                         "1.1.0", folder_.string(), prefix_};
        if (*tamper) argv.push_back(tamper);
        // The script's output is the public key, so it doubles as the failure text when the script
        // does not return 0.
        ASSERT_EQ(test::run(argv, &pubkey), 0) << pubkey;
        while (!pubkey.empty() && pubkey.back() == '\n') pubkey.pop_back();
        ctx_.settings["pubkey"] = pubkey;
        auto [result, err] = cycle();
        if (*tamper) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, msg::kVerificationFailed);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(staged(), "1.1.0");
            {
                // Without this the tampered round would find 1.1.0 already staged and skip the
                // download, so the bad signature would never be checked.
                std::lock_guard lock(ready_.mutex);
                ready_.staged.reset();
            }
        }
    }
}

}  // namespace
}  // namespace zv::update
