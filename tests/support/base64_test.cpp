/*
 * Checks the Base64 encoder against known texts, including padding, and against all 256 byte
 * values.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

std::string encode_text(std::string_view text) {
    return zv::base64::encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Base64, EncodesTheRfcVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_text(in), out) << in;
}

TEST(Base64, EveryByteValueRoundsThroughTheAlphabet) {
    std::vector<std::uint8_t> bytes;
    // Counts down from 255 to 0. The 256 bytes make 85 groups of three and one byte over, so the
    // text has 86 * 4 = 344 characters and ends in "==".
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
    const std::string text = zv::base64::encode(bytes);
    ASSERT_EQ(text.size(), zv::base64::encoded_size(bytes.size()));
    // 0xFF 0xFE 0xFD: the top of the alphabet; 0x03 0x02 0x01, then 0x00 padded.
    EXPECT_EQ(text.substr(0, 4), "//79");
    EXPECT_EQ(text.substr(text.size() - 8), "AwIBAA==");
}

}  // namespace
