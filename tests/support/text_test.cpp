#include "support/text.hpp"

#include <gtest/gtest.h>

namespace zv::text {
namespace {

TEST(QuoteOutside, EscapesWhatCouldHideOrForgeALine) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text, with \"quotes\"", "plain text, with \"quotes\""},
        {"line\nforged: yes\r", "line\\x0aforged: yes\\x0d"},
        {"esc\x1b[31m del\x7f", "esc\\x1b[31m del\\x7f"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},  // ordinary letters stay
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\u{009B}31m"},  // U+009B, a C1 CSI
        {"\xE2\x80\xAE"
         "evil",
         "\\u{202E}evil"},                                     // right-to-left override
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},  // isolates
        {"bad \xFF\xC3", "bad \\xff\\xc3"},                    // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(quote_outside(c.in), c.out) << c.in;
}

// The limit counts input bytes: 200000 minus 100 leaves 199900 for the marker. With a limit of 3,
// the cut would fall inside the two-byte letter after "ab", so the whole letter is kept and 4
// bytes remain, one over the limit.
TEST(QuoteOutside, CutsLongTextWithAMarker) {
    const std::string long_text(200000, 'a');
    const std::string quoted = quote_outside(long_text, 100);
    EXPECT_EQ(quoted, std::string(100, 'a') + "...[199900 more bytes]");
    EXPECT_EQ(quote_outside("short", 100), "short");
    // A cut never splits a character.
    EXPECT_EQ(quote_outside("ab\xC3\xA9"
                            "cd",
                            3),
              "ab\xC3\xA9...[2 more bytes]");
}

TEST(ShortenMiddle, KeepsBothEndsAndNeverSplitsACharacter) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    const Case cases[] = {
        {"", 4, ""},
        {"abcd", 4, "abcd"},
        {"abcdef", 4, "ab" + ellipsis + "ef"},
        {"abcdefg", 5, "ab" + ellipsis + "fg"},
        // é is two bytes: a head that would end inside it stops before it, a
        // tail that would start inside it starts after it.
        {"zzzzzz\xC3\xA9"
         "b",
         4, "zz" + ellipsis + "b"},
        {"aa\xC3\xA9zzzzz\xC3\xA9", 6, "aa" + ellipsis + "z\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_middle(c.in, c.max), c.out) << c.in;
    const std::string huge = "https://example.com/" + std::string(1 << 20, 'x') + "/end";
    const std::string shown = shorten_middle(huge, 2048);
    EXPECT_LE(shown.size(), 2048 + ellipsis.size());
    EXPECT_TRUE(shown.starts_with("https://example.com/xx"));
    EXPECT_TRUE(shown.ends_with("xx/end"));
}

}  // namespace
}  // namespace zv::text
