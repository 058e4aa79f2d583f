/*
 * Checks read_regular_file: it returns the whole content up to and including the byte bound,
 * reports a larger file as an error instead of cutting it short, and refuses whatever is not a
 * regular file, also when a link leads there. The fixture supplies a temporary folder and a helper
 * that writes a file and returns its path. Failures are told apart by their messages, and since
 * the system words some of them, the table of refused paths differs by platform.
 */
#include "support/bounded_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "os_test_support.hpp"

namespace zv::support {
namespace {

using ::testing::HasSubstr;

class BoundedFile : public ::testing::Test {
  protected:
    BoundedFile() {
        // The name holds the process id but no test name, so tests in one process reuse the path
        // one after another; the destructor clears it between them.
        dir = std::filesystem::temp_directory_path() /
              ("zv-bounded-file-" + std::to_string(test_os::process_id()));
        std::filesystem::create_directories(dir);
    }
    ~BoundedFile() override { std::filesystem::remove_all(dir); }
    std::filesystem::path file(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    std::filesystem::path dir;
};

TEST_F(BoundedFile, ReadsUpToTheBoundAndNoFurther) {
    const auto p = file("ten", "0123456789");
    struct Row {
        std::size_t max;
        bool fits;
    };
    // Ten bytes fit a bound of 10 and fail one of 9, and 0 is a real bound, not a sign for "no
    // limit".
    for (const Row r : {Row{10, true}, Row{11, true}, Row{9, false}, Row{0, false}}) {
        auto got = read_regular_file(p, r.max);
        ASSERT_EQ(got.has_value(), r.fits) << r.max;
        if (got)
            EXPECT_EQ(std::string(got->begin(), got->end()), "0123456789");
        else
            EXPECT_EQ(got.error().message,
                      "the file is larger than " + std::to_string(r.max) + " bytes");
    }
    auto empty = read_regular_file(file("empty", ""), 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(BoundedFile, FollowsLinksToFilesButReadsNothingElse) {
    // This file serves twice: as the target of the link, and as the file standing where a folder
    // would be needed in the last row.
    file("a", "abc");
    if (test_os::can_make_symlinks(dir)) {
        std::filesystem::create_symlink(dir / "a", dir / "link");
        auto linked = read_regular_file(dir / "link", 100);
        ASSERT_TRUE(linked);
        EXPECT_EQ(linked->size(), 3u);
    }

    // Nothing writes to this pipe, so a read that waited for a writer would hang the test rather
    // than fail it.
    const test_os::SilentPipe fifo(dir, "fifo");
    struct Row {
        std::filesystem::path path;
        std::string error;
    };
#ifdef _WIN32
    // A named pipe and the NUL device; the system's own words for the rest.
    const Row rows[] = {
        {dir, "not a regular file"},
        {fifo.path(), "not a regular file"},  // opened without waiting for a writer
        {test_os::endless_device(), "not a regular file"},
        {dir / "missing", "(os error 2)"},  // the wording is the system's
        {dir / "a" / "below-a-file", "cannot open the file: "},
    };
#else
    // Going through a link means the file type has to be judged on what the link leads to, not on
    // the link itself.
    std::filesystem::create_symlink(test_os::endless_device(), dir / "zero");
    const Row rows[] = {
        {dir, "not a regular file"},
        {fifo.path(), "not a regular file"},   // opened without waiting for a writer
        {dir / "zero", "not a regular file"},  // a device that never ends
        {dir / "missing", "cannot open the file: No such file or directory"},
        {dir / "a" / "below-a-file", "cannot open the file: Not a directory"},
    };
#endif
    for (const auto& r : rows) {
        auto got = read_regular_file(r.path, 100);
        ASSERT_FALSE(got) << r.path;
        EXPECT_THAT(got.error().message, HasSubstr(r.error)) << r.path;
    }
}

}  // namespace
}  // namespace zv::support
