/*
 * Checks that append_html_escaped turns markup characters and both kinds of quotes into entities
 * and adds the result to the end of a string.
 */
#include <gtest/gtest.h>

#include "support/text.hpp"

namespace zv::text {
namespace {

TEST(HtmlEscape, EscapesEveryCharacterThatCanOpenMarkupOrCloseAnAttribute) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text, ünïcode", "plain text, ünïcode"},
        {"a&b", "a&amp;b"},
        {"<script>", "&lt;script&gt;"},
        {"\"quoted\"", "&quot;quoted&quot;"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},  // already escaped text is text too
    };
    for (const auto& c : cases) {
        // Text that is already there must survive, so overwriting instead of appending fails even
        // for the empty input.
        std::string out = "[";
        append_html_escaped(out, c.in);
        EXPECT_EQ(out, "[" + std::string(c.out)) << c.in;
    }
}

}  // namespace
}  // namespace zv::text
