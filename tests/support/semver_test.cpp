/*
 * Pins down the version rules that parse, text(), strip_v and the comparison operators keep.
 * Parsing is strict and reports an error instead of repairing the text, so a leading "v" has to be
 * removed with strip_v first. Build metadata takes part in ordering and equality here, although
 * the semantic versioning standard ignores it for precedence.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

namespace zv::semver {
namespace {

TEST(Semver, ParsesAndPrintsCanonically) {
    struct Case {
        const char* input;
        const char* text;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value; one more is refused in the next
    // test.
    const Case cases[] = {
        {"1.4.0", "1.4.0"},
        {"0.0.0", "0.0.0"},
        {"1.0.0-beta.1", "1.0.0-beta.1"},
        {"1.0.0-0.3.7", "1.0.0-0.3.7"},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
        {"1.0.0+20130313144700", "1.0.0+20130313144700"},
        {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta+exp.sha.5114f85"},
        {"1.0.0+001", "1.0.0+001"},  // leading zeros are allowed in build metadata
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.input);
        ASSERT_TRUE(v) << c.input << ": " << v.error().message;
        EXPECT_EQ(v->text(), c.text);
    }
}

TEST(Semver, RefusesMalformedText) {
    // A leading zero is refused in the three numbers and in a numeric pre-release part such as
    // "-01", while build metadata may have one.
    for (const char* input :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
          "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a+b", "a.b.c", "1.2.-3",
          "18446744073709551616.0.0"}) {
        auto v = parse(input);
        EXPECT_FALSE(v) << "accepted " << input;
        if (!v) {
            EXPECT_TRUE(v.error().message.starts_with("invalid semantic version")) << input;
        }
    }
}

TEST(Semver, StripsEveryLeadingV) {
    EXPECT_EQ(strip_v("v2.0.0"), "2.0.0");
    EXPECT_EQ(strip_v("vv2.0.0"), "2.0.0");
    EXPECT_EQ(strip_v("2.0.0"), "2.0.0");
}

// Numeric parts compare as numbers, 2 before 10, and rank below words. A longer list ranks above
// its own prefix, and a pre-release ranks below its release. Build metadata decides last, with
// "+1" before "+01" before "+2".
TEST(Semver, OrdersByPrecedenceThenBuild) {
    // Each entry ranks strictly below the next one.
    const char* ascending[] = {
        "1.0.0-0",     "1.0.0-2",       "1.0.0-10",
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
        "1.0.0+01",    "1.0.0+2",       "1.0.0+10",
        "1.0.0+a",     "1.0.0+a.1",     "1.0.1",
        "1.1.0",       "1.9.9",         "1.10.0",
        "2.0.0",
    };
    // Comparing neighbours is enough to pin the whole list as long as the order is transitive.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse(ascending[i]);
        auto b = parse(ascending[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*b, *a);
        EXPECT_NE(*a, *b);
    }
    EXPECT_EQ(*parse("1.2.3-rc.1+b"), *parse("1.2.3-rc.1+b"));
}

}  // namespace
}  // namespace zv::semver
