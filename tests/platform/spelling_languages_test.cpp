/*
 * Checks how a list of locale names is reduced to the languages to spell-check, using a dictionary
 * look-up handed in by the caller, so a fixed set stands in for the installed dictionaries.
 */
#include "platform/spelling_languages.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zv::platform {
namespace {

TEST(SpellingLanguages, KeepsTheUsersLanguagesThatHaveADictionary) {
    // std::less<> lets contains take the string_view below without building a string.
    const std::set<std::string, std::less<>> installed = {"en_US", "de_DE", "de", "fr"};
    const auto has = [&](std::string_view l) { return installed.contains(l); };
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        V names;
        // What is left keeps the order of the names: fr_CA has no dictionary but fr does, so fr
        // stays, ahead of en_US.
        V expected;
    } cases[] = {
        {"GLib's list for de_DE.UTF-8",
         {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"},
         {"de_DE", "de"}},
        {"several languages keep their order",
         {"fr_CA.UTF-8", "fr_CA", "fr", "en_US.UTF-8", "en_US", "en", "C"},
         {"fr", "en_US"}},
        {"C locale alone", {"C.UTF-8", "C"}, {}},
        {"POSIX", {"POSIX"}, {}},
        {"modifier variants skipped", {"de_DE@euro", "de_DE"}, {"de_DE"}},
        {"no dictionary", {"ja_JP.UTF-8", "ja_JP", "ja", "C"}, {}},
        {"repeats once", {"en_US", "en_US", "de"}, {"en_US", "de"}},
        {"nothing that looks like a path reaches the dictionary look-up", {"../en_US", ""}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.names, has), c.expected) << c.what;
}

}  // namespace
}  // namespace zv::platform
