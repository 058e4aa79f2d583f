/*
 * Runs tables of inputs through the forgiving base64 decoder and the data: URL reader and compares
 * media type and decoded bytes. The URL cases first pass through the general URL parser, so they
 * cover both steps together. Bodies are turned into strings so that failures print readably.
 */
#include "fetch/http_data_url.hpp"

#include <gtest/gtest.h>

namespace zv::fetch {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(DataUrl, ForgivingBase64) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    };
    // Padding may be missing, but if present it must fill a group of four, so "YQ" passes and
    // "YQ=" fails. "YR" still gives "a": its 12 bits are 01100001 plus 0001, and the spare four
    // are dropped.
    const Case cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YQ=", nullptr},
        {"YQ", "a"},
        {" Y Q = = ", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"Y", nullptr},
        {"YQ===", nullptr},
        {"Y=Q=", nullptr},
        {"YW*j", nullptr},
        {"YR", "a"},
        {"\tYWJj\n", "abc"},
    };
    for (const auto& c : cases) {
        auto r = forgiving_base64_decode(c.in);
        if (!c.out) {
            EXPECT_FALSE(r.has_value()) << c.in;
        } else {
            ASSERT_TRUE(r.has_value()) << c.in;
            EXPECT_EQ(text(*r), c.out) << c.in;
        }
    }
}

TEST(DataUrl, MediaTypeAndContent) {
    struct Case {
        const char* url;
        const char* mime;
        const char* body;
    };
    const Case cases[] = {
        {"data:,", "text/plain;charset=US-ASCII", ""},
        {"data:TEXT/HTML;Charset=\"utf-8\",x", "text/html;charset=utf-8", "x"},
        {"data:text/plain;a=\"b;c\",x", "text/plain;a=\"b;c\"", "x"},
        {"data:text/plain ; base64 ,YQ", "text/plain", "a"},
        {"data:text/plain;BASE64,YQ", "text/plain", "a"},
        {"data:text/plain;  base64,YQ", "text/plain", "a"},
        {"data:image/png;x=1;x=2,%00%zz", "image/png;x=1", "\0%zz"},
        {"data:/plain,x", "text/plain;charset=US-ASCII", "x"},
    };
    for (const auto& c : cases) {
        auto u = url::Url::parse(c.url);
        ASSERT_TRUE(u.has_value()) << c.url;
        auto r = read_data_url(*u);
        ASSERT_TRUE(r.has_value()) << c.url;
        EXPECT_EQ(r->mime_type, c.mime) << c.url;
        // The body pointer would be cut at its leading NUL, so this case builds its four expected
        // bytes with an explicit length.
        const std::string expected = std::string_view(c.url).ends_with("%00%zz")
                                         ? std::string("\0%zz", 4)
                                         : std::string(c.body);
        EXPECT_EQ(text(r->body), expected) << c.url;
    }
}

}  // namespace
}  // namespace zv::fetch
