#include "url/form_urlencoded.hpp"

#include <gtest/gtest.h>

namespace zv::url {
namespace {

TEST(FormUrlencoded, Parse) {
    const struct {
        const char* input;
        FormPairs pairs;
    } cases[] = {
        {"", {}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"a+b=c+d%20e", {{"a b", "c d e"}}},
        {"&&a&&", {{"a", ""}}},
        {"=x&y=", {{"", "x"}, {"y", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=%zz%4", {{"a", "%zz%4"}}},
        {"%2B=%26", {{"+", "&"}}},
        {"k=%C3%A9", {{"k", "\xC3\xA9"}}},
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},  // not UTF-8: replacement character
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, Serialize) {
    EXPECT_EQ(form_urlencoded_serialize({}), "");
    EXPECT_EQ(form_urlencoded_serialize({{"utm_source", "desktop"}, {"utm_medium", "windows"}}),
              "utm_source=desktop&utm_medium=windows");
    EXPECT_EQ(form_urlencoded_serialize({{"a b", "c+d&e=f"}}), "a+b=c%2Bd%26e%3Df");
    EXPECT_EQ(form_urlencoded_serialize({{"*-._", "~!'()"}}), "*-._=%7E%21%27%28%29");
    EXPECT_EQ(form_urlencoded_serialize({{"", ""}, {"", ""}}), "=&=");
    EXPECT_EQ(form_urlencoded_serialize({{"\xC3\xA9", "/?#%"}}), "%C3%A9=%2F%3F%23%25");
}

TEST(FormUrlencoded, RoundTrip) {
    const FormPairs pairs = {{"q", "a b+c"}, {"x", "\xE2\x80\xA0&=%"}, {"", ""}};
    EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
}

}  // namespace
}  // namespace zv::url
