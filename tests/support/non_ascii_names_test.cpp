// The shell's files under names beyond ASCII: a profile folder of a user
// called José, a download called Überblick.pdf. Each name must reach the
// system as itself (UTF-16 on Windows), and listing the folder must give it
// back, through every helper the shell keeps its files with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os_test_support.hpp"
#include "support/atomic_file.hpp"
#include "support/bounded_file.hpp"
#include "support/download_name.hpp"
#include "support/file_ops.hpp"
#include "support/private_folder.hpp"
#include "support/utf8_path.hpp"
#include "utf8_names.hpp"

namespace zv::support {
namespace {

namespace fs = std::filesystem;
using Native = fs::path::string_type;
using test_names::kUtf8Names;
using test_names::native_form;

// Each test walks through kUtf8Names and takes a fresh folder for every name, so a listing shows
// the files of one name alone and a stray or wrongly encoded entry stands out.
class NonAsciiNames : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(root_); }

    // The names in `folder`, as the system holds them.
    static std::vector<Native> names_in(const fs::path& folder) {
        // Names stay in the system's own form, without a conversion that could hide a wrong one.
        // They are sorted because directory_iterator promises no order.
        std::vector<Native> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().native());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const fs::path& file) {
        // Reading goes through the shell's own helper, so opening by name is exercised too. A
        // failure is recorded and yields an empty string, because an error result must not be
        // dereferenced.
        auto bytes = read_regular_file(file, 1024);
        EXPECT_TRUE(bytes) << bytes.error().message;
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    static void make_file(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    // A fresh folder for each name.
    fs::path fresh_folder() {
        // The counter gives "0", "1" and so on, which keeps the folder above the tested name plain
        // ASCII.
        const fs::path folder = root_ / std::to_string(next_++);
        fs::create_directories(folder);
        return folder;
    }

    const fs::path root_ = test_os::make_temp_folder("zv-names-");
    int next_ = 0;
};

TEST_F(NonAsciiNames, PrivateFoldersAreMadeUnderTheirNames) {
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        // The path is put together as UTF-8 text and converted in one go, so the name passes
        // through the conversion both as a parent and as the last component.
        const fs::path base = fresh_folder();
        // As a profile: C:\Users\<name>\AppData\Roaming\<name>.
        const std::string text = utf8_from_path(base) + "/" + std::string(name.utf8) +
                                 "/AppData/Roaming/" + std::string(name.utf8);
        const fs::path folder = path_from_utf8(text);
        ASSERT_TRUE(make_private_folder(folder));
        // The list must hold exactly one entry: a bad conversion would show as a different name,
        // or as a second one beside it.
        EXPECT_EQ(names_in(base), std::vector<Native>{native_form(name)});
        EXPECT_EQ(names_in(folder.parent_path()), std::vector<Native>{native_form(name)});
        EXPECT_TRUE(
            fs::is_directory(base / native_form(name) / "AppData" / "Roaming" / native_form(name)));
        test_os::expect_owner_only(folder, 0700);
        EXPECT_TRUE(make_private_folder(folder)) << "made already";
    }
}

TEST_F(NonAsciiNames, AtomicReplaceWritesReadsAndReplacesUnderTheName) {
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const fs::path folder = fresh_folder() / native_form(name);
        fs::create_directories(folder);
        const fs::path file = folder / path_from_utf8(std::string(name.utf8) + ".json");
        // The extension is taken in native form because the two parts must share a character type,
        // which is wide on Windows.
        const Native file_name = native_form(name) + file.extension().native();
        // What a writer killed mid-write left behind.
        const fs::path stale =
            folder / path_from_utf8("." + std::string(name.utf8) + ".json.tmp-" +
                                    std::to_string(test_os::ended_process_id()) + "-0");
        make_file(stale, "half");

        auto written = write_file_atomic(file, "one", {.mode = 0600});
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read(file), "one");
        EXPECT_EQ(names_in(folder), std::vector<Native>{file_name}) << "the stale sibling went";
        // The target exists now, so this write takes the replacing path; the listing afterwards
        // must still show one entry.
        written = write_file_atomic(file, "two", {.mode = 0600});
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(read(file), "two");
        EXPECT_EQ(names_in(folder), std::vector<Native>{file_name});
        test_os::expect_owner_only(file);
    }
}

TEST_F(NonAsciiNames, DownloadsArePlacedAndNumberedUnderTheirNames) {
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const fs::path folder = fresh_folder();
        const fs::path downloads = folder / "Downloads";
        fs::create_directories(downloads);
        const std::string safe = safe_download_name(name.utf8);
        // Letters beyond ASCII count as acceptable in a download name and must come back
        // unchanged, neither dropped nor replaced.
        EXPECT_EQ(safe, name.utf8);
        // Both rounds ask for the same name. The first takes it, and the second must get the
        // numbered one instead of overwriting "first".
        for (const char* content : {"first", "second"}) {
            // The partial file sits beside Downloads, not in it, so the listing of Downloads shows
            // placed files only.
            const fs::path temp = folder / ".partial";
            make_file(temp, content);
            auto placed = place_download(temp, downloads, safe);
            ASSERT_TRUE(placed) << placed.error().message;
            EXPECT_EQ(read(*placed), content);
        }
        const std::vector<Native> want = {native_form(name),
                                          path_from_utf8(numbered_download_name(safe, 1)).native()};
        // names_in returns sorted names, and which of the two sorts first depends on the name, so
        // min and max put the expected pair in the same order.
        EXPECT_EQ(names_in(downloads),
                  (std::vector<Native>{std::min(want[0], want[1]), std::max(want[0], want[1])}));
        EXPECT_EQ(utf8_from_path(want[1]), numbered_download_name(safe, 1));
    }
}

TEST_F(NonAsciiNames, RenamesAndRemovalsFindTheName) {
    namespace ops = file_ops;
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const fs::path folder = fresh_folder();
        const fs::path file = folder / native_form(name);
        const fs::path moved = folder / path_from_utf8(std::string(name.utf8) + " (moved)");
        make_file(file, "x");

        // The link call runs only when the rename reports failure. The check below holds for both
        // ways, so the old name must be gone after either.
        ASSERT_TRUE(ops::rename_no_replace(file, moved) || ops::link_no_replace(file, moved));
        EXPECT_EQ(names_in(folder), std::vector<Native>{moved.filename().native()});
        make_file(file, "y");
        // Here the destination already exists and has to be overwritten, unlike in the no-replace
        // calls above.
        ASSERT_TRUE(ops::replace(file, moved));
        EXPECT_EQ(read(moved), "y");
        EXPECT_EQ(names_in(folder), std::vector<Native>{moved.filename().native()});

        // The name is passed as UTF-8 text apart from its folder, so turning it into the system's
        // form is left to the call.
        ops::remove_if_regular(folder, std::string(name.utf8) + " (moved)");
        EXPECT_TRUE(names_in(folder).empty());
    }
}

}  // namespace
}  // namespace zv::support
