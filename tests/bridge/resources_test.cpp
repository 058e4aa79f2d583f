/*
 * Checks the table that holds page resources by view label and id: an id is reached only from the
 * view it was added under and only as its own kind, and removal drops the table's share of the
 * object, not the object itself.
 */
#include "bridge/resources.hpp"

#include <gtest/gtest.h>

namespace zv::bridge {
namespace {

struct Counted : Resource {
    explicit Counted(int& live) : live(live) { ++live; }
    ~Counted() override { --live; }
    // Refers to the test's own counter, so it follows the objects alive; each one must be gone
    // before that counter goes out of scope.
    int& live;
};
struct Other : Resource {};

TEST(ResourceTable, IdsAreUniqueAndViewsAreSeparate) {
    ResourceTable t;
    int live = 0;
    auto a = t.add("main", std::make_shared<Counted>(live));
    auto b = t.add("other", std::make_shared<Counted>(live));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_NE(*a, 0u);
    EXPECT_TRUE(t.get_as<Counted>("main", *a));
    EXPECT_FALSE(t.get("main", *b)) << "a page reaches only its own view's entries";
    EXPECT_FALSE(t.get_as<Other>("main", *a)) << "wrong kind";
    EXPECT_FALSE(t.close("main", *b));
    EXPECT_TRUE(t.close("main", *a));
    EXPECT_FALSE(t.close("main", *a));
    // The refused close from "main" left the entry of "other" in place, so one of the two objects
    // is still alive.
    EXPECT_EQ(live, 1);
    t.forget("other");
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(t.get("other", *b));
}

TEST(ResourceTable, AResourceSharedElsewhereOutlivesItsEntry) {
    ResourceTable t;
    int live = 0;
    auto kept = std::make_shared<Counted>(live);
    auto id = t.add("main", kept);
    ASSERT_TRUE(id);
    t.forget("main");
    EXPECT_EQ(live, 1);
    kept.reset();
    EXPECT_EQ(live, 0);
}

TEST(ResourceTable, AViewHoldsABoundedNumber) {
    ResourceTable t;
    // Fills the view exactly to its limit, so the add after the loop is the first one over.
    for (std::size_t i = 0; i < ResourceTable::kMaxPerView; ++i)
        ASSERT_TRUE(t.add("main", std::make_shared<Other>()));
    auto over = t.add("main", std::make_shared<Other>());
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message.find("too many resources"), std::string::npos);
    EXPECT_TRUE(t.add("other", std::make_shared<Other>())) << "the bound is per view";
    EXPECT_FALSE(t.add("main", nullptr));
}

}  // namespace
}  // namespace zv::bridge
