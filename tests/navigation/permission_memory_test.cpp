// The user's remembered answers to permission prompts.
#include "navigation/permission_memory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "os_test_support.hpp"

namespace zv::navigation {
namespace {

namespace fs = std::filesystem;
using platform::PermissionAnswer;
using platform::PermissionKind;

using testing::kHome;
// The form in which answers are filed: scheme and host, with no path and no slash at the end.
// Lookups use this form, while the callbacks below are given whole addresses and reduce them to
// it.
constexpr const char* kOrigin = "https://app.zorvane.com";

// Gives each test its own folder, named after the process and the test, so that runs side by side
// do not meet. The folder exists but the file does not, unless the test writes it.
class PermissionFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zv-permissions-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left, since several tests
        // depend on the file being absent at first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / kPermissionMemoryFile; }
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the next line opens the file.
    void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
    // Reads in binary, so that a comparison with the original text is byte for byte. A missing
    // file and an empty one both give an empty string.
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
};

TEST(PermissionAnswersText, ReadsWhatItWrites) {
    // The two origins differ only in the port and have opposite answers, so merging them would
    // show up as a difference after the round trip.
    const PermissionAnswers answers = {
        {"notifications", {{kOrigin, true}, {"https://app.zorvane.com:8443", false}}}};
    const auto text = serialize_permission_answers(answers);
    auto back = parse_permission_answers(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, answers);
    EXPECT_EQ(parse_permission_answers("{}").value(), PermissionAnswers{});
}

TEST(PermissionAnswersText, RefusesWhatItDidNotWrite) {
    // The rows fail at different depths: no complete JSON, a top level that is not an object, a
    // kind that holds no object, an answer that is not an accepted word, an empty origin, and an
    // unknown kind. One bad entry refuses the whole text.
    const char* bad[] = {
        "",
        "{",
        "[]",
        "\"notifications\"",
        R"({"notifications": []})",
        R"({"notifications": {"https://a.example": true}})",
        R"({"notifications": {"https://a.example": "maybe"}})",
        R"({"notifications": {"": "allow"}})",
        R"({"camera": {"https://a.example": "allow"}})",  // a kind that is never kept
    };
    for (const char* text : bad) {
        auto parsed = parse_permission_answers(text);
        EXPECT_FALSE(parsed.has_value()) << text;
        if (!parsed) {
            EXPECT_FALSE(parsed.error().message.empty()) << text;
        }
    }
}

TEST_F(PermissionFile, AnAnswerOutlivesTheProcessInAFileForTheUserAlone) {
    {
        // The inner scope ends this memory before the file is opened again, so the answers checked
        // below can only have come from disk.
        auto [memory, problem] = PermissionMemory::open(file());
        ASSERT_FALSE(problem.has_value()) << problem->message;  // missing: empty
        EXPECT_FALSE(memory.recall(kOrigin, PermissionKind::Notifications).has_value());
        ASSERT_TRUE(memory.remember(kOrigin, PermissionKind::Notifications, true).has_value());
        ASSERT_TRUE(memory.remember("https://other.example", PermissionKind::Notifications, false));
    }
    test_os::expect_owner_only(file());
    auto [memory, problem] = PermissionMemory::open(file());
    ASSERT_FALSE(problem.has_value());
    EXPECT_EQ(memory.recall(kOrigin, PermissionKind::Notifications), true);
    EXPECT_EQ(memory.recall("https://other.example", PermissionKind::Notifications), false);
    // The same host on another port is a different origin and has no answer, neither a yes nor a
    // no.
    EXPECT_FALSE(memory.recall("https://app.zorvane.com:8443", PermissionKind::Notifications));
    EXPECT_EQ(memory.origins(PermissionKind::Notifications, true),
              std::vector<std::string>{kOrigin});
    EXPECT_EQ(memory.origins(PermissionKind::Notifications, false),
              std::vector<std::string>{"https://other.example"});
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PermissionFile, KindsThatAreAskedEachTimeAreNotKept) {
    auto [memory, problem] = PermissionMemory::open(file());
    ASSERT_TRUE(memory.remember(kOrigin, PermissionKind::Geolocation, true));
    // "null" is how an opaque origin is written. Many unrelated pages share it, so an answer kept
    // under it would apply to all of them. Both calls still report success: not keeping an answer
    // is no error.
    ASSERT_TRUE(memory.remember("null", PermissionKind::Notifications, true));
    EXPECT_FALSE(memory.recall(kOrigin, PermissionKind::Geolocation).has_value());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PermissionFile, ABadFileIsReportedAndNeverWrittenOver) {
    const std::string bad = R"({"notifications": {"https://app.zorvane.com": "yes"}})";
    write(bad);
    auto [memory, problem] = PermissionMemory::open(file());
    ASSERT_TRUE(problem.has_value());
    // The message has to name the file, so that whoever reads it knows which one to look at.
    EXPECT_NE(problem->message.find(file().string()), std::string::npos) << problem->message;
    // An answer given now holds for the session, and the file stays as it was.
    ASSERT_TRUE(memory.remember(kOrigin, PermissionKind::Notifications, false));
    EXPECT_EQ(memory.recall(kOrigin, PermissionKind::Notifications), false);
    // Remembering reported success although nothing was saved. The bad file stays byte for byte as
    // it was, so its contents can still be repaired by hand.
    EXPECT_EQ(read(), bad);
}

TEST_F(PermissionFile, AFolderInPlaceOfTheFileIsReported) {
    fs::create_directories(file());
    auto [memory, problem] = PermissionMemory::open(file());
    EXPECT_TRUE(problem.has_value());
}

// As start-up wires it: the main window asks, the prompt's answer is kept,
// and the next request from the origin gets it without a prompt.
TEST_F(PermissionFile, ThePromptIsAskedOncePerOrigin) {
    testing::ShellWithMain s;
    // Takes only the memory and drops the problem, since the file does not exist yet.
    auto memory = std::make_shared<PermissionMemory>(PermissionMemory::open(file()).first);
    auto ask = make_main_permission_callback(s.shell, s.home_url, memory);
    auto answered = make_permission_answered_callback(s.shell, memory, nullptr);
    // Default leaves the decision to the prompt. It is the answer for as long as nothing is
    // remembered.
    EXPECT_EQ(ask(PermissionKind::Notifications), PermissionAnswer::Default);
    // Given as a full address with path and query. The origin list below shows that only the
    // origin is filed.
    answered(PermissionKind::Notifications, "https://app.zorvane.com/deals?x=1", true);
    EXPECT_EQ(ask(PermissionKind::Notifications), PermissionAnswer::Allow);
    ASSERT_TRUE(s.shell.notification_origins.has_value());
    EXPECT_EQ(s.shell.notification_origins->first, std::vector<std::string>{kOrigin});
    // The table's own answers are not overridden by a remembered one.
    answered(PermissionKind::Notifications, "https://www.zorvane.com/", true);
    // The callback judges by where the main window stands now, so the window has to move to this
    // origin before the question means anything. The answer is Deny despite the yes just
    // remembered for it.
    ASSERT_TRUE(s.main->try_navigate("https://www.zorvane.com/"));
    EXPECT_EQ(ask(PermissionKind::Notifications), PermissionAnswer::Deny);
    // A refusal is kept as well, after a restart too.
    ASSERT_TRUE(s.main->try_navigate(kHome));
    // Replaces the earlier yes for the same origin. The new memory opened next must find the
    // refusal and not the first answer.
    answered(PermissionKind::Notifications, kHome, false);
    auto again = std::make_shared<PermissionMemory>(PermissionMemory::open(file()).first);
    auto ask_again = make_main_permission_callback(s.shell, s.home_url, again);
    EXPECT_EQ(ask_again(PermissionKind::Notifications), PermissionAnswer::Deny);
    EXPECT_EQ(ask_again(PermissionKind::Geolocation), PermissionAnswer::Default);
}

TEST_F(PermissionFile, AFailedWriteIsReported) {
    auto memory = std::make_shared<PermissionMemory>(
        PermissionMemory::open(dir_ / "file-not-folder" / kPermissionMemoryFile).first);
    write("x");
    // Turns the parent of the memory's path into a regular file after the memory was opened, so
    // nothing can be saved beneath it and the next write has to fail.
    std::ofstream(dir_ / "file-not-folder") << "x";
    testing::ShellWithMain s;
    std::vector<std::string> reported;
    auto answered = make_permission_answered_callback(
        s.shell, memory, [&](const Error& e) { reported.push_back(e.message); });
    answered(PermissionKind::Notifications, kHome, true);
    EXPECT_EQ(reported.size(), 1u);
    // The failed write costs only the saved copy. The answer still holds for as long as this
    // memory lives.
    EXPECT_EQ(memory->recall(kOrigin, PermissionKind::Notifications), true);
}

}  // namespace
}  // namespace zv::navigation
