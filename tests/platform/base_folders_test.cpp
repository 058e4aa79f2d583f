// Relative XDG base directory values are ignored, as the base directory rules say.
#include "platform/base_folders.hpp"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(BaseFolders, OnlyAbsolutePathsCount) {
    struct Case {
        const char* value;
        // One string is put through both functions. "share:/usr/share::rel:/opt/x" starts with a
        // relative part, so as a single folder it is nothing, while the list drops "share", the
        // empty entry and "rel" and keeps "/usr/share:/opt/x". A colon is ordinary text to the
        // single form, so "/usr/share:" keeps its colon there and loses it in the list.
        std::optional<std::string> single, list;
    };
    const Case cases[] = {
        {"/home/ada/.local/share", "/home/ada/.local/share", "/home/ada/.local/share"},
        {"some/relative/path", std::nullopt, std::nullopt},
        {"./here", std::nullopt, std::nullopt},
        {"~/data", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"/usr/local/share:/usr/share", "/usr/local/share:/usr/share",
         "/usr/local/share:/usr/share"},
        {"share:/usr/share::rel:/opt/x", std::nullopt, "/usr/share:/opt/x"},
        {"/usr/share:", "/usr/share:", "/usr/share"},
        {":::", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(usable_base_folder(c.value), c.single);
        EXPECT_EQ(usable_base_folder_list(c.value), c.list);
    }
}

}  // namespace
}  // namespace zv::platform
