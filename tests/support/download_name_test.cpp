/*
 * Checks the way from a file name suggested by a server to a file in the download folder.
 * safe_download_name cleans the text, numbered_download_name inserts a counter while keeping the
 * length limit, and place_download moves a finished temporary file to a name that is still free.
 * The string functions are tested with tables, the length test chaining both steps, while the
 * PlaceDownload fixture gives its tests a real folder to work in.
 */
#include "support/download_name.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/text.hpp"

namespace fs = std::filesystem;
using zv::support::kMaxDownloadNameBytes;
using zv::support::numbered_download_name;
using zv::support::place_download;
using zv::support::safe_download_name;

namespace {

struct NameCase {
    const char* what;
    // A std::string rather than a C string, because one case holds a NUL byte in the middle.
    std::string suggested;
    std::string expected;
};

TEST(DownloadName, MakesServerNamesSafe) {
    // Replacing comes before trimming: "../../etc/passwd" becomes ".._.._etc_passwd" and then
    // loses its leading dots. A valid control character gives one underscore even when it takes
    // two bytes, but broken UTF-8 gives one for each bad byte. Some literals are split because a
    // hex escape would otherwise swallow a following letter such as b or d.
    const NameCase cases[] = {
        {"plain name", "report.csv", "report.csv"},
        {"spaces and unicode stay", "Q3 résumé – 東京.pdf", "Q3 résumé – 東京.pdf"},
        {"separators cannot climb out", "../../etc/passwd", "_.._etc_passwd"},
        {"backslash is a separator too", "..\\..\\boot.ini", "_.._boot.ini"},
        {"absolute path", "/tmp/x.csv", "_tmp_x.csv"},
        {"no hidden files", ".bashrc", "bashrc"},
        {"leading dots and spaces", " . .profile", "profile"},
        {"trailing dots and spaces", "report.csv. . ", "report.csv"},
        {"dot alone", ".", "download"},
        {"dot dot", "..", "download"},
        {"empty", "", "download"},
        {"only spaces", "   ", "download"},
        {"control characters",
         std::string("a\nb\tc\x7f"
                     "d\x01.csv"),
         "a_b_c_d_.csv"},
        {"C1 controls",
         "a\xC2\x85"
         "b.txt",
         "a_b.txt"},
        {"NUL inside", std::string("a\0b.txt", 7), "a_b.txt"},
        {"bidi override cannot fake an extension",
         "invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoicefdp.exe"},
        {"zero-width and BOM removed", "\xEF\xBB\xBFre\xE2\x80\x8Bport.csv", "report.csv"},
        {"invalid UTF-8 becomes underscores", "a\xFF\xC3(b.csv", "a__(b.csv"},
        {"overlong encoding is invalid",
         "\xC0\xAF"
         "x",
         "__x"},
        {"surrogate is invalid", "\xED\xA0\x80x", "___x"},
        {"truncated sequence at the end", "x\xE6\x9D", "x__"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.what;
}

TEST(DownloadName, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
    const std::string ascii(300, 'a');
    // 360 bytes without an extension, so a cut by bytes alone would often land inside a character.
    const std::string cjk = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "東";  // 3 bytes each
        return s;
    }();
    const struct {
        const char* what;
        std::string suggested;
        std::string extension;
    } cases[] = {
        {"ascii with extension", ascii + ".csv", ".csv"},
        {"ascii without extension", ascii, ""},
        {"multi-byte stem", cjk + ".xlsx", ".xlsx"},
        {"long extension is part of the name", "x." + ascii, ""},
        {"double extension", cjk + ".tar.gz", ".tar.gz"},
    };
    for (const auto& c : cases) {
        // Zero adds nothing, 7 adds the 4 bytes " (7)" and 12345 adds 8, so the stem has to shrink
        // by a different amount each time.
        for (unsigned n : {0u, 7u, 12345u}) {
            const auto name = numbered_download_name(safe_download_name(c.suggested), n);
            EXPECT_LE(name.size(), kMaxDownloadNameBytes) << c.what;
            // Stepping back to a character boundary wastes at most 3 bytes, since a UTF-8
            // character has at most 4. A shorter result has lost more than it had to.
            EXPECT_GE(name.size(), kMaxDownloadNameBytes - 3) << c.what << " (cut too much)";
            EXPECT_TRUE(zv::text::is_valid_utf8(name)) << c.what;
            // An empty extension matches any name, so those cases rest on the other checks.
            EXPECT_TRUE(name.ends_with(c.extension)) << c.what << ": " << name;
            if (n) {
                EXPECT_NE(name.find(" (" + std::to_string(n) + ")"), std::string::npos);
            }
        }
    }
}

// The number goes before ".tar.gz" as a whole, in either case of letters, but "tar.gz" has no stem
// in front of ".tar" and becomes "tar (1).gz". A dot followed by a long phrase with spaces does
// not start an extension, so there the number goes at the end.
TEST(DownloadName, NumbersGoBeforeTheExtension) {
    const struct {
        const char* name;
        unsigned n;
        const char* expected;
    } cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"archive.tar.gz", 2, "archive (2).tar.gz"},
        {"archive.TAR.xz", 1, "archive (1).TAR.xz"},
        {"README", 3, "README (3)"},
        {"v1.2 final notes for the board", 1, "v1.2 final notes for the board (1)"},
        {"tar.gz", 1, "tar (1).gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name;
}

class PlaceDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        dir_ = fs::temp_directory_path() /
               ("zv-download-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; a folder that does
        // not exist is no error here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is flushed and closed before the path is
        // returned.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    // A file that cannot be opened reads as an empty string, so callers compare with content that
    // is not empty.
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

TEST_F(PlaceDownload, TakesTheFirstFreeNameAndNeverReplacesAFile) {
    write("report.csv", "old");
    write("report (1).csv", "older");
    const auto temp = write(".report.csv.part", "new");
    auto placed = place_download(temp, dir_, "report.csv");
    ASSERT_TRUE(placed) << placed.error().message;
    // The plain name and number 1 are taken, so the search ends at 2.
    EXPECT_EQ(placed->filename(), "report (2).csv");
    EXPECT_EQ(read(*placed), "new");
    EXPECT_EQ(read(dir_ / "report.csv"), "old");
    EXPECT_EQ(read(dir_ / "report (1).csv"), "older");
    // The file is moved, not copied, so the temporary name is gone afterwards.
    EXPECT_FALSE(fs::exists(temp));
}

// Whatever occupies the name counts as taken, not just regular files. With no extension the number
// goes at the end.
TEST_F(PlaceDownload, AFolderOfThatNameIsNotReplacedEither) {
    fs::create_directories(dir_ / "data");
    const auto temp = write(".data.part", "bytes");
    auto placed = place_download(temp, dir_, "data");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(placed->filename(), "data (1)");
    EXPECT_TRUE(fs::is_directory(dir_ / "data"));
}

// A failed move must not cost the user the downloaded bytes, and the message has to name the
// folder that caused it.
TEST_F(PlaceDownload, FailureLeavesTheTemporaryFile) {
    const auto temp = write(".x.part", "bytes");
    auto placed = place_download(temp, dir_ / "missing-folder", "x");
    ASSERT_FALSE(placed);
    EXPECT_NE(placed.error().message.find("missing-folder"), std::string::npos);
    EXPECT_EQ(read(temp), "bytes");
}

}  // namespace
