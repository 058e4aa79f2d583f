/*
 * Checks write_file_atomic against a real folder: the content it leaves, the access the target
 * ends up with, which temporary siblings it clears away, and what remains when it fails. The
 * fixture gives every test a folder of its own, emptied beforehand and removed afterwards. Tests
 * read the target back as raw bytes and list the folder to find anything a write left behind.
 * Access is judged by mode bits on POSIX and by an owner-only query on Windows, so that part has
 * one test for each platform.
 */
#include "support/atomic_file.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "os_test_support.hpp"

namespace fs = std::filesystem;
using zv::support::write_file_atomic;

namespace {

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zv-atomic-" + std::to_string(zv::test_os::process_id()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // this name; its files would show up in strays().
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        // Binary mode keeps Windows from translating line ends, so comparisons see the bytes as
        // stored. A file that cannot be opened reads as an empty string.
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Everything in the folder except the named entries: leftovers of a write.
    std::vector<std::string> strays(const std::vector<std::string>& expected) const {
        // Only extra entries are reported; an expected name that is absent goes unnoticed here.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            auto name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                out.push_back(name);
            }
        }
        return out;
    }
#ifndef _WIN32
    static mode_t mode_of(const fs::path& p) { struct stat st { };
        ::stat(p.c_str(), &st);
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits,
        // so a regular file's 0100600 compares equal to 0600.
        return st.st_mode & 07777;
    }
#endif

    fs::path dir_;
};

TEST_F(AtomicFileTest, CreatesAndReplacesWholeContentWithoutLeftovers) {
    const auto target = dir_ / "state.json";
    ASSERT_TRUE(write_file_atomic(target, std::string("first version, rather long\n")));
    EXPECT_EQ(read(target), "first version, rather long\n");
    // A shorter replacement must not keep a tail of the old content.
    ASSERT_TRUE(write_file_atomic(target, "2"));
    EXPECT_EQ(read(target), "2");
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(read(target), "");
    // Bytes are written as given, NULs included.
    ASSERT_TRUE(write_file_atomic(target, std::string("a\0b", 3)));
    // The length is passed because a string built from the literal alone would stop at the NUL and
    // hold one byte instead of three.
    EXPECT_EQ(read(target), std::string("a\0b", 3));
    EXPECT_TRUE(strays({"state.json"}).empty());
}

#ifdef _WIN32
// Windows has no mode bits: 0600 gives an owner-only access list, bits for
// others give the folder's inherited one, whatever the old file had.
TEST_F(AtomicFileTest, OwnerOnlyModeGivesAnOwnerOnlyAccessList) {
    if (zv::test_os::under_wine()) GTEST_SKIP() << "wine keeps no access lists on files";
    const auto target = dir_ / ".cookies";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    ASSERT_TRUE(write_file_atomic(target, "secret", {.mode = 0600}));
    // The result has two layers: whether the query worked, then its answer. The outer one is
    // asserted first because dereferencing is valid only on success.
    auto owner_only = zv::support::file_ops::is_owner_only(target);
    ASSERT_TRUE(owner_only) << owner_only.error().message;
    EXPECT_TRUE(*owner_only);
    EXPECT_EQ(read(target), "secret");

    ASSERT_TRUE(write_file_atomic(target, "wide", {.mode = 0644}));
    owner_only = zv::support::file_ops::is_owner_only(target);
    ASSERT_TRUE(owner_only) << owner_only.error().message;
    EXPECT_FALSE(*owner_only);
    EXPECT_EQ(read(target), "wide");
}
#else
TEST_F(AtomicFileTest, ModeIsExactRegardlessOfUmaskAndOfTheOldFile) {
    const auto target = dir_ / ".cookies";
    ASSERT_TRUE(write_file_atomic(target, "old"));
    ::chmod(target.c_str(), 0644);
    // The target is 0644 at this point, so a write that carried over the old mode would show 0644
    // here.
    ASSERT_TRUE(write_file_atomic(target, "secret", {.mode = 0600}));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read(target), "secret");

    // This mask alone would turn 0644 into 0600, so the mode only comes out right if the umask is
    // overridden. The mask belongs to the whole process, so it is put back before an assertion can
    // leave the test.
    const mode_t old_mask = ::umask(0077);
    auto written = write_file_atomic(target, "wide", {.mode = 0644});
    ::umask(old_mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(mode_of(target), 0644u);
}
#endif

TEST_F(AtomicFileTest, LeftoversOfEndedWritersGoAndLiveWritersKeepTheirs) {
    const std::string gone = std::to_string(zv::test_os::ended_process_id());
    const std::string self = std::to_string(zv::test_os::process_id());
#ifdef _WIN32
    // Declared at test scope so that it outlives the write below, which has to find this id in
    // use.
    zv::test_os::ChildProcess running;
    const std::string live = std::to_string(running.id());
#else
    const std::string live = std::to_string(::getppid());
#endif
    struct Case {
        std::string name;
        bool removed;
    };
    // The pattern is a dot, a file name, ".tmp-", the writer's id, a dash and a number; the
    // target's own leading dot makes the second dot. The near misses lack the number, have an x in
    // its place, lack the id or lack the leading dot.
    const Case cases[] = {
        {"..window-state.json.tmp-" + gone + "-0", true},
        {"..window-state.json.tmp-" + gone + "-17", true},
        {"..cookies.tmp-" + gone + "-3", true},             // another file's, same folder
        {"..window-state.json.tmp-" + self + "-9", false},  // this process may be writing it
        {"..window-state.json.tmp-" + live + "-0", false},
        {".window-state.json.tmp-" + gone, false},  // not our pattern
        {"..window-state.json.tmp-" + gone + "-x", false},
        {"..window-state.json.tmp--1", false},
        {"window-state.json.tmp-" + gone + "-0", false},
        {".notes.txt", false},
    };
    for (const auto& c : cases) std::ofstream(dir_ / c.name) << "partial";
    fs::create_directories(dir_ / ("..dir.tmp-" + gone + "-1"));  // not a file: left alone

    // One successful write does all the clearing, including the leftover of .cookies, which is not
    // its target.
    ASSERT_TRUE(write_file_atomic(dir_ / ".window-state.json", "{}"));
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(dir_ / c.name), c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir_ / ("..dir.tmp-" + gone + "-1")));
    EXPECT_EQ(read(dir_ / ".window-state.json"), "{}");
}

TEST_F(AtomicFileTest, FailureLeavesTargetAndFolderUntouched) {
    struct Case {
        const char* name;
        fs::path target;
    };
    // Both obstacles are named in strays() at the end, so a temporary file or a newly made
    // "absent" folder would be the only thing to show up there.
    fs::create_directories(dir_ / "occupied");
    std::ofstream(dir_ / "plain") << "x";
    // Appending an empty component leaves a path that ends in a separator, so its file name is
    // empty while its parent exists.
    const Case cases[] = {
        {"missing folder", dir_ / "absent" / "file.json"},
        {"target is a folder", dir_ / "occupied"},
        {"no file name", dir_ / ""},
        {"parent is a file", dir_ / "plain" / "file.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = write_file_atomic(c.target, "content");
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().message.empty());
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "occupied"));
    EXPECT_TRUE(strays({"occupied", "plain"}).empty());
}

}  // namespace
