// The resources family: a page closes what it holds, and only that.
#include <gtest/gtest.h>

#include "direct_call.hpp"

namespace zv::families {
namespace {

// An empty resource is enough, because the test is about who holds an id and not about what is
// behind it.
struct Held : bridge::Resource {};

TEST(ResourcesFamily, ClosesOnlyWhatTheCallingViewHolds) {
    testing::DirectCall d;
    const auto family = resources_family(d.context());
    auto& table = d.bridge().resources();
    // Each resource is filed under the label of the view that holds it. Calls made through d come
    // from "main", so just the first one is the caller's to close.
    const auto mine = *table.add("main", std::make_shared<Held>());
    const auto theirs = *table.add("other", std::make_shared<Held>());
    const std::string rid_mine = std::to_string(mine), rid_theirs = std::to_string(theirs);

    struct Case {
        std::string args, error;  // empty error: answered null
    };
    // The order matters: the second row closes mine, and the third sends the same id again. A
    // closed id and one held by another view get the same "not found", so the caller cannot tell
    // them apart.
    const Case cases[] = {
        {"{\"rid\":" + rid_theirs + "}", "resource id " + rid_theirs + " not found"},
        {"{\"rid\":" + rid_mine + "}", ""},
        {"{\"rid\":" + rid_mine + "}", "resource id " + rid_mine + " not found"},
        {"{}", "command close missing required key rid"},
        {R"({"rid":"1"})",
         "invalid args `rid` for command `close`: expected an unsigned 32-bit number"},
        {R"({"rid":-1})",
         "invalid args `rid` for command `close`: expected an unsigned 32-bit number"},
    };
    for (const auto& c : cases) {
        auto answer = d.call(family, "close", nlohmann::json::parse(c.args));
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.args << ": " << answer.error().message;
            EXPECT_EQ(answer->text, "null");
        } else {
            ASSERT_FALSE(answer) << c.args;
            EXPECT_EQ(answer.error().message, c.error);
        }
    }
    EXPECT_TRUE(table.get("other", theirs)) << "another view's resource stays";
}

}  // namespace
}  // namespace zv::families
