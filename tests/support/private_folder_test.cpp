/*
 * Checks make_private_folder: it creates a folder and its missing parents for the owner alone,
 * accepts a folder that already exists and takes away the access of others, and fails when a file
 * stands in the way. Windows has a single test that looks at access lists. Elsewhere a fixture
 * supplies a base folder of known mode and a fixed umask, and the tests read mode bits with stat.
 * The umask belongs to the whole process, so the fixture saves it and puts it back.
 */
#include "support/private_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "os_test_support.hpp"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zv::support {
namespace {

#ifdef _WIN32
// Windows has no umask or mode bits: a private folder has an access list for
// its owner alone (not visible under wine, which keeps none).
TEST(PrivateFolderWindows, CreatesTheFolderAndMissingParentsOwnerOnly) {
    const auto dir = test_os::make_temp_folder("zv-private-folder-");
    const auto folder = dir / "a" / "b";
    ASSERT_TRUE(make_private_folder(folder));
    for (const auto& f : {folder, folder.parent_path()}) {
        EXPECT_TRUE(std::filesystem::is_directory(f)) << f;
        test_os::expect_owner_only(f, 0700);
    }
    EXPECT_TRUE(make_private_folder(folder));  // again: already there
    // The trailing separator leaves an empty last component; the folder to make is still
    // "trailing".
    EXPECT_TRUE(make_private_folder(dir / "trailing" / ""));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "trailing"));

    std::ofstream(dir / "file") << "x";
    auto made = make_private_folder(dir / "file");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("is not a folder"), std::string::npos);
    EXPECT_FALSE(make_private_folder(dir / "file" / "below"));
    std::filesystem::remove_all(dir);
}
#else

class PrivateFolder : public ::testing::Test {
  protected:
    PrivateFolder() {
        dir = std::filesystem::temp_directory_path() /
              ("zv-private-folder-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        // A fixed umask makes the starting modes independent of the environment: a file made by
        // ofstream gets 0666 less 022, which is 0644.
        old_umask = ::umask(022);
    }
    ~PrivateFolder() override {
        ::umask(old_umask);
        std::filesystem::remove_all(dir);
    }
    static mode_t mode_of(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    std::filesystem::path dir;
    mode_t old_umask = 0;
};

TEST_F(PrivateFolder, CreatesTheFolderAndMissingParentsOwnerOnlyWhateverTheUmask) {
    // The mask 0277 also strips the owner's write bit: 0700 would become 0500, and nothing could
    // then be created inside such a parent by an ordinary user. The mask 0 removes nothing, so
    // group and other bits must be left out by the call itself.
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{0277}}) {
        ::umask(mask);
        // to_string prints the mask in decimal, so 022 gives "m18"; what counts is a new folder
        // for each mask.
        const auto folder = dir / ("m" + std::to_string(mask)) / "a" / "b";
        ASSERT_TRUE(make_private_folder(folder)) << mask;
        EXPECT_EQ(mode_of(folder), 0700u) << mask;
        EXPECT_EQ(mode_of(folder.parent_path()), 0700u) << mask;
        EXPECT_EQ(mode_of(folder.parent_path().parent_path()), 0700u) << mask;
    }
    EXPECT_EQ(mode_of(dir), 0755u);  // an existing parent is left as it was
    ::umask(022);
    EXPECT_TRUE(make_private_folder(dir / "trailing" / ""));
    EXPECT_EQ(mode_of(dir / "trailing"), 0700u);
}

TEST_F(PrivateFolder, TightensAnExistingFolderOfTheUserWithoutLoosening) {
    const struct {
        // The group and other bits go and the rest stays: 01777 becomes 01700 with its sticky bit,
        // and 0500 does not gain the owner's write bit.
        mode_t before, after;
    } cases[] = {{0755, 0700}, {0777, 0700}, {0700, 0700},
                 {0750, 0700}, {0500, 0500}, {01777, 01700}};
    for (const auto& c : cases) {
        const auto folder = dir / ("t" + std::to_string(c.before));
        // Creation is subject to the umask, which would turn 0777 into 0755, so the row's exact
        // mode is set in a separate step.
        std::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), c.before);
        ASSERT_TRUE(make_private_folder(folder)) << c.before;
        EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before;
        ::chmod(folder.c_str(), 0700);
    }
}

TEST_F(PrivateFolder, AFileInTheWayIsAnError) {
    std::ofstream(dir / "file") << "x";
    auto made = make_private_folder(dir / "file");
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find("is not a folder"), std::string::npos);
    EXPECT_FALSE(make_private_folder(dir / "file" / "below"));
    // The refused file keeps the mode it was created with, so the failed calls must not have
    // changed its permissions.
    EXPECT_EQ(mode_of(dir / "file"), 0644u);
}

#endif

}  // namespace
}  // namespace zv::support
