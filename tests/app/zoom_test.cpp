// Zoom steps and the zoom file of the main window.
#include "app/zoom.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>

#include "os_test_support.hpp"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

TEST(Zoom, StepsLikeABrowserAndStopsAtTheEnds) {
    const struct {
        double from, in, out;
    } cases[] = {
        {1.0, 1.1, 0.9},   {1.1, 1.25, 1.0}, {0.9, 1.0, 0.8}, {1.05, 1.1, 1.0},  // between steps
        {3.0, 3.0, 2.5},   {0.3, 0.5, 0.3},  {9.0, 3.0, 3.0}, {0.01, 0.3, 0.3},  // beyond the ends
        {1.249, 1.5, 1.1},  // the engine's rounding of a step counts as the step
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << c.from;
    }
    // In then out comes back to where it started.
    EXPECT_DOUBLE_EQ(zoom_out(zoom_in(kDefaultZoom)), kDefaultZoom);
}

TEST(ZoomFile, ReadsWhatItWritesAndRefusesTheRest) {
    for (double level : {0.3, 0.67, 1.0, 1.25, 3.0}) {
        auto parsed = parse_zoom_file(serialize_zoom_file(level));
        ASSERT_TRUE(parsed) << level;
        EXPECT_DOUBLE_EQ(*parsed, level);
    }
    EXPECT_EQ(serialize_zoom_file(1.25), "{\"main\":1.25}\n");
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"main": 1.5, "later": true})", true},  // members of a later version are ignored
        {R"({"main": 2})", true},
        {"", false},
        {"[]", false},
        {R"({"main": "1.5"})", false},
        {R"({"main": null})", false},
        {R"({"main": 0})", false},
        {R"({"main": -1})", false},
        {R"({"main": 1e308})", false},
        {R"({"main": 3.01})", false},
        {R"({"other": 1})", false},
        {R"({"main": 1.5)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_zoom_file(c.text).has_value(), c.ok) << c.text;
    EXPECT_FALSE(parse_zoom_file(std::string(5000, ' ') + R"({"main": 1})"));
}

class ZoomFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zv-zoom-" + std::to_string(test_os::process_id()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ZoomFolder, SavedZoomIsLoadedAndBadFilesGiveTheDefault) {
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_), kDefaultZoom);  // no folder yet
    ASSERT_TRUE(save_main_zoom(dir_ / "nested", 1.5));     // creates the folder
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_ / "nested"), 1.5);
    ASSERT_TRUE(save_main_zoom(dir_ / "nested", 0.8));
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_ / "nested"), 0.8);
    std::ofstream(dir_ / "nested" / kZoomFile, std::ios::trunc) << "{\"main\": 1.";
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_ / "nested"), kDefaultZoom);
    // Only the zoom file itself is left behind, no temporary siblings.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "nested")) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(ZoomFolder, FifoOrFolderInPlaceOfTheFileGivesTheDefaultAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in its file systems";
#else
    fs::create_directories(dir_);
    // A FIFO with no writer: opening it for reading would wait for one forever.
    ASSERT_EQ(::mkfifo((dir_ / kZoomFile).c_str(), 0600), 0);
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_), kDefaultZoom);
    fs::remove(dir_ / kZoomFile);
    fs::create_directory(dir_ / kZoomFile);
    EXPECT_DOUBLE_EQ(load_main_zoom(dir_), kDefaultZoom);
#endif
}

TEST_F(ZoomFolder, UnwritableFolderFailsTheSave) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(save_main_zoom(dir_ / "file", 1.5));
}

}  // namespace
}  // namespace zv::app
