/*
 * Exercises the cookie jar as it lives on disk: opening a folder loads or creates its .cookies
 * file, response cookies go into the jar in memory, and a save writes the whole jar out again.
 * Each test works in a temporary folder of its own and usually reads the file directly to see what
 * really reached the disk. Files that cannot be read are expected to be moved aside, not
 * overwritten. The store takes no time argument, so the tests run on the real clock and use
 * expiries well away from the present.
 */
#include "fetch/cookie_store.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os_test_support.hpp"
#include "utf8_names.hpp"

namespace zv::fetch {
namespace {

namespace fs = std::filesystem;

// Dereferences without a check, so it is only for literals known to parse.
url::Url U(std::string_view text) { return *url::Url::parse(text); }

// Binary mode keeps the octets as they are, so sizes and whole texts can be compared on every
// platform. A file that cannot be opened reads as an empty string, which the polling loop further
// down tolerates.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the content of the file. The folder must exist already, since a stream does not create
// one, and a failed write is not reported here.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

using test_os::expect_owner_only;

class CookieStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = test_os::make_temp_folder("zv-cookies-");
        // The folder is named but not created, and its parent is missing too, so open has to make
        // both. Tests that plant a file first create the folders themselves.
        folder_ = root_ / "local" / "com.zorvane.desktop";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, folder_;
};

TEST_F(CookieStoreTest, CreatesFolderAndOwnerOnlyEmptyFile) {
    auto store = CookieStore::open(folder_);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    const auto file = folder_ / ".cookies";
    ASSERT_TRUE(fs::exists(file));
    // A new file has no content at all, whereas the jar that takes the place of a corrupt file is
    // written as an empty array.
    EXPECT_EQ(fs::file_size(file), 0u);
    expect_owner_only(file);
    EXPECT_TRUE((*store)->snapshot().cookies().empty());
}

TEST_F(CookieStoreTest, CookiesSurviveARestart) {
    {
        // The block ends without a call to save, so the cookies are there for the second store
        // only if destroying the first one writes what is pending.
        auto store = *CookieStore::open(folder_);
        store->store_response_cookies(
            U("https://api.example.com/login"),
            {"sid=s3cret; Path=/; HttpOnly; Secure", "lang=en; Domain=example.com; Max-Age=86400",
             "gone=1; Max-Age=0"});
    }
    expect_owner_only(folder_ / ".cookies");

    auto again = *CookieStore::open(folder_);
    // The cookie with Max-Age=0 was expired on arrival and must not come back after the restart.
    EXPECT_EQ(again->cookie_header(U("https://api.example.com/any")), "sid=s3cret; lang=en");
    // sid has no Domain and belongs to api.example.com alone. On the next line it is held back for
    // another reason: it is Secure and the URL is plain http.
    EXPECT_EQ(again->cookie_header(U("https://www.example.com/")), "lang=en");
    EXPECT_EQ(again->cookie_header(U("http://api.example.com/")), "lang=en");
}

TEST_F(CookieStoreTest, ADataFolderNamedBeyondAsciiKeepsTheCookies) {
    for (const auto& name : test_names::kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // C:\Users\<name>\AppData\Local\com.zorvane.desktop
        const fs::path folder =
            root_ / test_names::native_form(name) / "AppData" / "Local" / "com.zorvane.desktop";
        {
            // The inner block closes the store before the file is read, so the content checked
            // below is final.
            auto store = CookieStore::open(folder);
            ASSERT_TRUE(store.has_value()) << store.error().message;
            (*store)->store_response_cookies(U("https://app.example.com/"), {"sid=1; Max-Age=60"});
        }
        EXPECT_NE(read_file(folder / ".cookies").find("sid=1"), std::string::npos);
        // For the folder the owner also needs the execute bit, without which nothing inside it
        // could be opened.
        expect_owner_only(folder, 0700);
        auto again = *CookieStore::open(folder);
        EXPECT_EQ(again->cookie_header(U("https://app.example.com/")), "sid=1");
    }
}

TEST_F(CookieStoreTest, ExpiredCookiesInTheFileArePrunedAtLoadAndSave) {
    fs::create_directories(folder_);
    // One expiry lies in 2001 and the other in 9999, so the outcome is the same whatever the real
    // date is.
    write_file(
        folder_ / ".cookies",
        R"([{"raw_cookie":"old=1","path":["/",false],"domain":{"HostOnly":"a.test"},"expires":{"AtUtc":"2001-01-01T00:00:00Z"}},)"
        R"({"raw_cookie":"new=1","path":["/",false],"domain":{"HostOnly":"a.test"},"expires":{"AtUtc":"9999-01-01T00:00:00Z"}}])");
    auto store = *CookieStore::open(folder_);
    EXPECT_EQ(store->cookie_header(U("https://a.test/")), "new=1");
    // Leaving the old cookie out of the header does not show that it left the file; the save and
    // the reads after it do.
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(read_file(folder_ / ".cookies").find("old=1"), std::string::npos);
    EXPECT_NE(read_file(folder_ / ".cookies").find("new=1"), std::string::npos);
}

// Collects the files that were moved aside, known by the start of their names. Directory order is
// unspecified, so callers rely on the count and use an index only after checking it is one.
std::vector<fs::path> set_aside(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".cookies.corrupt-")) out.push_back(e.path());
    return out;
}

TEST_F(CookieStoreTest, UnreadableFilesAreMovedAsideAndTheJarStartsEmpty) {
    const std::string corrupt = "[{\"raw_cookie\": \"trunc";
    // Seventeen MiB of blanks between brackets is still valid JSON for an empty array, so only a
    // limit on the file size can make the store reject it.
    const std::string big = "[" + std::string(17 << 20, ' ') + "]";
    for (const std::string* content : {&corrupt, &big}) {
        // Starting each round with a new folder keeps the count of files moved aside at one.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        write_file(folder_ / ".cookies", *content);
        auto store = CookieStore::open(folder_);
        ASSERT_TRUE(store.has_value());
        EXPECT_TRUE((*store)->snapshot().cookies().empty());
        auto aside = set_aside(folder_);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]).size(), content->size());  // kept for the user, whole
        // No save was called: open itself puts the fresh file in place.
        EXPECT_EQ(read_file(folder_ / ".cookies"), "[]");
    }
}

TEST_F(CookieStoreTest, ASymbolicLinkIsNeverFollowed) {
    fs::create_directories(folder_);
    if (!test_os::can_make_symlinks(folder_)) GTEST_SKIP() << "this system makes no symbolic links";
    const fs::path target = root_ / "elsewhere.json";
    // The target is a well-formed jar with a cookie for a.test. If the link were followed, that
    // cookie would show up in the header below.
    write_file(
        target,
        R"([{"raw_cookie":"planted=1","path":["/",false],"domain":{"HostOnly":"a.test"},"expires":"SessionEnd"}])");
    fs::create_symlink(target, folder_ / ".cookies");
    auto store = *CookieStore::open(folder_);
    EXPECT_EQ(store->cookie_header(U("https://a.test/")), "");
    store->store_response_cookies(U("https://a.test/"), {"fresh=1"});
    ASSERT_TRUE(store->save().has_value());
    // The save has to put a regular file under the name. Writing through the link would have
    // changed the target instead.
    EXPECT_FALSE(fs::is_symlink(folder_ / ".cookies"));
    EXPECT_EQ(read_file(target).find("fresh"), std::string::npos);  // the target is untouched
    EXPECT_EQ(set_aside(folder_).size(), 1u);
}

TEST_F(CookieStoreTest, SavesAreCoalescedOffTheRequestPath) {
    auto store = *CookieStore::open(folder_);
    // Fifty cookies are as many as one site may hold, so none is evicted and both n0 and n49 can
    // be looked for.
    for (int i = 0; i < 50; ++i)
        store->store_response_cookies(U("https://a.test/"), {"n" + std::to_string(i) + "=1"});
    // Not written on the request's path...
    EXPECT_EQ(read_file(folder_ / ".cookies").find("n0=1"), std::string::npos);
    // ...but soon after, all at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls with a deadline instead of sleeping once, which keeps the test quick on a fast machine
    // and patient on a slow one. The last cookie is the one awaited because its arrival means that
    // the save took in the whole batch.
    while (read_file(folder_ / ".cookies").find("n49=1") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(read_file(folder_ / ".cookies").find("n49=1"), std::string::npos);
}

TEST_F(CookieStoreTest, CorruptFileGivesEmptyJarAndIsReplacedAtNextSave) {
    fs::create_directories(folder_);
    write_file(folder_ / ".cookies", "[{\"raw_cookie\": \"trunc");
#ifndef _WIN32
    ::chmod((folder_ / ".cookies").c_str(), 0644);
#endif
    auto store = CookieStore::open(folder_);
    ASSERT_TRUE(store.has_value());
    EXPECT_TRUE((*store)->snapshot().cookies().empty());
    (*store)->store_response_cookies(U("https://a.test/"), {"fresh=1"});
    ASSERT_TRUE((*store)->save().has_value());
    const std::string text = read_file(folder_ / ".cookies");
    // The whole text is compared, so nothing of the corrupt content may be left behind the new
    // record.
    EXPECT_EQ(
        text,
        R"([{"raw_cookie":"fresh=1","path":["/",false],"domain":{"HostOnly":"a.test"},"expires":"SessionEnd"}])");
    // On POSIX the corrupt file was made readable for everyone, so this also shows that its mode
    // is not carried over to the new one.
    expect_owner_only(folder_ / ".cookies");
}

TEST_F(CookieStoreTest, UnwritableFolderIsAnError) {
    // A regular file occupies the name of the folder, so creating it fails for any user. Taking
    // away permissions would not stop a test that runs as root.
    fs::create_directories(root_ / "local");
    write_file(root_ / "local" / "com.zorvane.desktop", "a file where the folder should be");
    EXPECT_FALSE(CookieStore::open(folder_).has_value());
}

TEST_F(CookieStoreTest, KillDuringRepeatedSavesLeavesAReadableFile) {
    // A child saves a growing jar as fast as it can; it is killed at an
    // arbitrary moment. Whatever the moment, the file is a whole jar.
#ifdef _WIN32
    GTEST_SKIP() << "the writer is a forked child killed with SIGKILL: POSIX only";
#else
    // The seed puts a complete jar on disk before the first kill. Otherwise a child killed before
    // its first save could leave an empty file, which from_json refuses.
    auto seed = CookieStore::open(folder_);
    ASSERT_TRUE(seed.has_value());
    (*seed)->store_response_cookies(U("https://a.test/"), {"seed=1"});
    ASSERT_TRUE((*seed)->save().has_value());
    for (int round = 0; round < 5; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = CookieStore::open(folder_);
            // _exit ends the child at once, without running the exit handlers and test clean-up it
            // inherited from the parent. Code 2 shows up as a normal exit in the check on the wait
            // status.
            if (!store) ::_exit(2);
            // Runs until killed. The long values make each save write more, and the cap per site
            // keeps the jar from growing without end.
            for (int i = 0;; ++i) {
                (*store)->store_response_cookies(U("https://a.test/"),
                                                 {"c" + std::to_string(i % 400) + "=" +
                                                  std::string(200, 'v') + "; Max-Age=999"});
                (void)(*store)->save();
            }
        }
        // The waits run from 30 to 98 milliseconds in steps of 17, so the kill falls at a
        // different point in each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 17 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Confirms that the child was still at work when the signal came and had not already left
        // because its open failed.
        ASSERT_TRUE(WIFSIGNALED(status));

        // The file is parsed directly. Opening a store would move a torn file aside and start
        // empty, which would hide the very damage this test looks for.
        auto jar = CookieJar::from_json(read_file(folder_ / ".cookies"));
        ASSERT_TRUE(jar.has_value()) << "round " << round << ": " << jar.error().message;
        // No temporary file is mistaken for the jar; leftovers stay hidden siblings.
        for (const auto& entry : fs::directory_iterator(folder_))
            EXPECT_TRUE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
#endif
}

}  // namespace
}  // namespace zv::fetch
