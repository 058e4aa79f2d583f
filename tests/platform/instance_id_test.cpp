/*
 * Checks how a profile's config and data folders are turned into an application id. Folders that
 * resolve to the default ones keep the plain identifier, while a change to either folder yields a
 * distinct name below it. That name must be repeatable and a valid bus name, and the lock name is
 * derived from it.
 */
#include "platform/instance_id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zv::platform {
namespace {

constexpr std::string_view kId = "com.zorvane.desktop";

ProfileFolders profile(std::string config, std::string data) {
    return {config, data, "/home/ada/.config", "/home/ada/.local/share"};
}

bool valid_bus_name(const std::string& id) {
    // Elements of [A-Za-z0-9_-], none empty or starting with a digit, at least two.
    int elements = 0;
    std::size_t start = 0;
    // Running up to and including the size makes a trailing dot count as an empty last element:
    // for "a." the second pass starts at 2, finds no characters and returns false.
    while (start <= id.size()) {
        auto end = id.find('.', start);
        if (end == std::string::npos) end = id.size();
        // The empty check comes first, so the character is not looked at when the element has
        // none.
        if (end == start || std::isdigit(static_cast<unsigned char>(id[start]))) return false;
        for (std::size_t i = start; i < end; ++i)
            if (!std::isalnum(static_cast<unsigned char>(id[i])) && id[i] != '_' && id[i] != '-')
                return false;
        ++elements;
        start = end + 1;
    }
    return elements >= 2 && id.size() <= 255;
}

TEST(InstanceId, TheDefaultProfileUsesThePlainIdentifier) {
    for (auto p : {profile("/home/ada/.config", "/home/ada/.local/share"),
                   profile("/home/ada/.config/", "/home/ada/.local/share/"),
                   profile("/home/ada/./.config", "/home/ada/x/../.local/share")})
        EXPECT_EQ(instance_application_id(kId, p), kId);
}

TEST(InstanceId, OtherProfilesGetTheirOwnValidName) {
    // Joined without a boundary, "/tmp/t1/configa" with "/b" and "/tmp/t1/config" with "a/b" both
    // read "/tmp/t1/configa/b", yet they must get different names.
    const ProfileFolders cases[] = {
        profile("/tmp/t1/config", "/tmp/t1/data"),
        profile("/tmp/t2/config", "/tmp/t2/data"),
        profile("/home/ada/.config", "/tmp/t1/data"),  // one folder moved is another profile
        profile("/tmp/t1/config", "/home/ada/.local/share"),
        profile("/tmp/t1/configa", "/b"),  // the boundary between the two folders counts
        profile("/tmp/t1/config", "a/b"),
        profile("/tmp/ünïcode folder/c", "/tmp/ünïcode folder/d"),
    };
    std::set<std::string> seen;
    for (const auto& p : cases) {
        const auto id = instance_application_id(kId, p);
        EXPECT_TRUE(id.starts_with(std::string(kId) + ".")) << id;
        EXPECT_TRUE(valid_bus_name(id)) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
        // The same profile always finds the same name.
        EXPECT_EQ(instance_application_id(kId, p), id);
        EXPECT_EQ(instance_lock_name(id), id + ".lock");
    }
}

}  // namespace
}  // namespace zv::platform
