/*
 * Checks the two conversions between UTF-8 text and file system paths, in both directions. Shared
 * sample names go from text to path and back and must match the platform's native form on the way.
 * Malformed input then shows where the platforms part: POSIX keeps the bytes as they are, Windows
 * substitutes U+FFFD.
 */
#include "support/utf8_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.hpp"
#include "utf8_names.hpp"

namespace zv::support {
namespace {

namespace fs = std::filesystem;
using test_names::kUtf8Names;
using test_names::native_form;

TEST(Utf8Path, NamesBeyondAsciiAreTheSystemsOwnAndComeBackAsTheSameText) {
    for (const auto& name : kUtf8Names) {
        SCOPED_TRACE(name.utf8);
        const fs::path path = path_from_utf8(name.utf8);
        EXPECT_EQ(path.native(), native_form(name));
        EXPECT_EQ(utf8_from_path(path), name.utf8);
        // Inside a longer path each part keeps its name.
        const std::string text = "base/" + std::string(name.utf8) + "/leaf";
        // The slashes have to act as separators, so iterating yields exactly three parts, the
        // middle one equal to the name converted alone.
        const fs::path nested = path_from_utf8(text);
        EXPECT_EQ(std::vector<fs::path>(nested.begin(), nested.end()),
                  (std::vector<fs::path>{"base", path, "leaf"}));
        EXPECT_EQ(nested.parent_path().filename().native(), native_form(name));
        EXPECT_EQ(utf8_from_path(nested), text);
    }
    EXPECT_TRUE(path_from_utf8("").empty());
    EXPECT_EQ(utf8_from_path(fs::path()), "");
}

TEST(Utf8Path, TextThatIsNotUtf8NeverThrows) {
    // Each sample breaks UTF-8 in another way: an impossible byte, a lead byte without its
    // continuation, an encoded surrogate and an overlong form.
    for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        SCOPED_TRACE(text::quote_outside(bad));
        const fs::path path = path_from_utf8(bad);
        const std::string back = utf8_from_path(path);
#ifdef _WIN32
        // Read as U+FFFD, as the system's narrow calls read it.
        EXPECT_NE(path.native().find(L'\uFFFD'), std::wstring::npos);
        EXPECT_TRUE(text::is_valid_utf8(back)) << text::quote_outside(back);
#else
        // A POSIX name is bytes: kept as they are.
        EXPECT_EQ(path.native(), bad);
        EXPECT_EQ(back, bad);
#endif
    }
}

#ifdef _WIN32
TEST(Utf8Path, ALoneSurrogateInAWindowsNameComesOutAsTheReplacementCharacter) {
    // The literal is split because a hex escape takes every hex digit that follows; joined, the b
    // would become part of the escape.
    const fs::path path(
        std::wstring(L"a\xD800"
                     L"b"));
    EXPECT_EQ(utf8_from_path(path),
              "a\xEF\xBF\xBD"
              "b");
}
#endif

}  // namespace
}  // namespace zv::support
