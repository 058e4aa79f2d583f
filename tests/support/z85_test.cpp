/*
 * Checks the Z85 text encoding in both directions. Each 4 bytes become 5 characters, and input
 * that does not fit this scheme gives an error result instead of a value.
 */
#include "support/z85.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support/random.hpp"

namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(zv::z85::encode(bytes).value(), "HelloWorld");
    EXPECT_EQ(zv::z85::decode("HelloWorld").value(),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, ExtremeGroups) {
    // The smallest and the largest group: zero gives "00000", and 0xFFFFFFFF gives "%nSc0", the
    // highest text that can be decoded. One step up, "%nSc1" is refused in the next test.
    const std::array<std::uint8_t, 8> bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zv::z85::encode(bytes).value(), "00000%nSc0");
    EXPECT_EQ(zv::z85::decode("00000%nSc0").value(),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, RefusesMalformedInput) {
    // Three bytes do not fill a group of 4, and encode does not pad.
    const std::array<std::uint8_t, 3> three{1, 2, 3};
    EXPECT_FALSE(zv::z85::encode(three));
    EXPECT_FALSE(zv::z85::decode("Hell"));        // not a multiple of 5
    EXPECT_FALSE(zv::z85::decode("Hello Worl"));  // space is not in the alphabet
    EXPECT_FALSE(zv::z85::decode("%nSc1"));       // above 0xFFFFFFFF
}

TEST(Z85, RandomSixteenBytesMakeTwentyCharactersThatRoundTrip) {
    // 16 bytes are 4 groups, which gives 4 times 5 characters.
    std::array<std::uint8_t, 16> bytes{};
    ASSERT_TRUE(zv::random::fill(bytes));
    const auto text = zv::z85::encode(bytes).value();
    EXPECT_EQ(text.size(), 20u);
    EXPECT_EQ(zv::z85::decode(text).value(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace
