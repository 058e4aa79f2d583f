// The injected scripts: the link-routing script byte for byte against its
// fixture, and both scripts' behaviour in a stand-in page run by node.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "navigation/link_routing.hpp"
#include "navigation/sign_in_popup.hpp"

namespace zv::navigation {
namespace {

// Built from the source folder given at compile time, so the fixtures are found whatever the
// working directory is.
const std::string kDir = std::string(ZV_SOURCE_DIR) + "/tests/navigation/";

// Binary mode keeps line endings as they are, which the byte comparison needs. A file that cannot
// be opened gives an empty string, so the caller checks for that first.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LinkRoutingScript, MatchesTheFixtureByteForByte) {
    const auto expected = read_file(kDir + "link_routing_expected.js");
    ASSERT_FALSE(expected.empty());
    const auto script = LinkRoutingScript(testing::home());
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, expected);
}

TEST(LinkRoutingScript, AbsentWithoutHome) { EXPECT_FALSE(LinkRoutingScript(std::nullopt)); }

TEST(LinkRoutingScript, ListsFollowTheHome) {
    const auto script = LinkRoutingScript(home_url_from("https://crm.example.org/"));
    ASSERT_TRUE(script.has_value());
    // The home's host comes first in the list and the fixed hosts follow it.
    EXPECT_NE(script->find(R"(var own = ["crm.example.org","whop.com",)"), std::string::npos);
}

TEST(JsRendering, StringLiteralsAreEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"app.zorvane.com", R"("app.zorvane.com")"},
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"a\nb\r\t", R"("a\nb\r\t")"},
        {std::string("a\x01") + '\0', R"("a\u0001\u0000")"},
        {"\x7f", R"("\u007f")"},
    };
    for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
    EXPECT_EQ(js_string_list({"a", "b\"", "c"}), R"("a","b\"","c")");
    EXPECT_EQ(js_string_list({}), "");
}

// An unescaped dot matches any character, so shopxwhop.com would pass for a subdomain of whop.com.
// A slash is escaped because it would end the regex literal.
TEST(JsRendering, SuffixRegexEscapesEveryDotAndAnchorsAtTheEnd) {
    EXPECT_EQ(js_suffix_regex(".whop.com"), R"(/\.whop\.com$/)");
    EXPECT_EQ(js_suffix_regex(".supabase.co"), R"(/\.supabase\.co$/)");
    EXPECT_EQ(js_suffix_regex("a/b*"), R"(/a\/b\*$/)");
}

// Runs page_scripts.js in `mode` on `script`; the output lists failed cases.
void run_in_stand_in_page(const std::string& mode, const std::string& script) {
    // The skip returns from this helper only, so callers must do nothing after it that relies on
    // node having run.
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::string file = ::testing::TempDir() + "zv_" + mode + ".js";
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before node reads it.
    std::ofstream(file, std::ios::binary) << script;
    const std::string command =
        "node '" + kDir + "page_scripts.js' " + mode + " '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (const auto n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // Read after the output has been drained, since closing earlier could cut off the list of
    // failed cases.
    const int status = pclose(pipe);
    std::filesystem::remove(file);
    EXPECT_EQ(status, 0) << output;
}

TEST(LinkRoutingScript, ReroutesOnlyPlainClicksOnOutsideLinks) {
    run_in_stand_in_page("link-routing", *LinkRoutingScript(testing::home()));
}

TEST(PopupCloseShim, TurnsCloseIntoTheSentinelNavigationInPopupsOnly) {
    run_in_stand_in_page("popup-close-shim", PopupCloseShim());
}

}  // namespace
}  // namespace zv::navigation
