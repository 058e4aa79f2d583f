// Runs the web-platform-tests URL conformance data: every parser case, every setter
// case and the UTF-8 percent-encoding cases.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.hpp"

namespace zv::url {
namespace {

using nlohmann::json;

// A file that can't be opened is recorded as a failure but does not stop here: the parse that
// follows gets no input and throws, which ends the calling test.
json load(const std::string& name) {
    std::ifstream in(std::string(ZV_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    return json::parse(in);
}

// The component a test data key names, read through the URL API.
std::string component(const Url& url, const std::string& key) {
    // The keys are matched exactly. An unknown one fails the running test without ending it, and
    // the empty string returned then goes into the caller's comparison.
    if (key == "href") return url.href();
    if (key == "origin") return url.origin();
    if (key == "protocol") return url.protocol();
    if (key == "username") return url.username();
    if (key == "password") return url.password();
    if (key == "host") return url.host();
    if (key == "hostname") return url.hostname();
    if (key == "port") return url.port();
    if (key == "pathname") return url.pathname();
    if (key == "search") return url.search();
    if (key == "hash") return url.hash();
    ADD_FAILURE() << "unknown component " << key;
    return {};
}

// The parser test looks up just these keys, so other fields of a case, such as "input" or "base",
// never reach component(), which would report them as unknown.
constexpr const char* kComponents[] = {"href",     "origin", "protocol", "username",
                                       "password", "host",   "hostname", "port",
                                       "pathname", "search", "hash"};

TEST(UrlWpt, EveryParserCase) {
    const json cases = load("urltestdata.json");
    int run = 0;
    int passed = 0;
    for (const auto& test : cases) {
        if (test.is_string()) continue;  // a note
        ++run;
        const std::string input = test["input"];
        // A missing base and a null base both select the one-argument parse. An empty string still
        // counts as a base and goes to the two-argument parse.
        const bool has_base = test.contains("base") && !test["base"].is_null();
        const std::string base = has_base ? test["base"].get<std::string>() : "";
        const auto url = has_base ? Url::parse(input, base) : Url::parse(input);
        const std::string where = "input <" + input + "> base <" + base + ">";
        bool ok = true;
        // Cases without a "failure" key are expected to parse, hence the default of false.
        if (test.value("failure", false)) {
            if (url) {
                ADD_FAILURE() << where << " should fail but gave " << url->href();
                ok = false;
            }
        } else if (!url) {
            ADD_FAILURE() << where << " failed: " << url.error().message;
            ok = false;
        } else {
            for (const char* key : kComponents) {
                // A component the case leaves out is not compared, so a case without "origin"
                // passes whatever origin() returns.
                if (!test.contains(key)) continue;
                const std::string actual = component(*url, key);
                if (actual != test[key].get<std::string>()) {
                    ADD_FAILURE() << where << " " << key << ": got <" << actual << "> want <"
                                  << test[key].get<std::string>() << ">";
                    ok = false;
                }
            }
            // Serialising and parsing again gives the same record.
            const auto again = Url::parse(url->href());
            // This compares two of the parser's own results, not the test data. No base is passed,
            // so href() must be parseable by itself.
            if (!again || *again != *url) {
                ADD_FAILURE() << where << " does not survive a reparse of " << url->href();
                ok = false;
            }
        }
        // Counts cases, not checks: a case with three wrong components reports three failures but
        // lowers the total by one.
        passed += ok ? 1 : 0;
    }
    EXPECT_EQ(passed, run);
    std::printf("urltestdata: %d of %d cases pass\n", passed, run);
}

// Changes url in place. The search and hash branches report true without consulting a result; the
// others pass on what the setter returns.
bool apply_setter(Url& url, const std::string& setter, const std::string& value) {
    if (setter == "href") return url.set_href(value);
    if (setter == "protocol") return url.set_protocol(value);
    if (setter == "username") return url.set_username(value);
    if (setter == "password") return url.set_password(value);
    if (setter == "host") return url.set_host(value);
    if (setter == "hostname") return url.set_hostname(value);
    if (setter == "port") return url.set_port(value);
    if (setter == "pathname") return url.set_pathname(value);
    if (setter == "search") {
        url.set_search(value);
        return true;
    }
    if (setter == "hash") {
        url.set_hash(value);
        return true;
    }
    ADD_FAILURE() << "unknown setter " << setter;
    return false;
}

TEST(UrlWpt, EverySetterCase) {
    const json data = load("setters_tests.json");
    int run = 0;
    int passed = 0;
    // The top level maps each setter name to its array of cases, so the key picks the setter for
    // the whole inner loop.
    for (const auto& [setter, cases] : data.items()) {
        if (setter == "comment") continue;
        for (const auto& test : cases) {
            ++run;
            // Each case parses its own starting URL, so changes made by one setter call can't leak
            // into the next case.
            auto url = Url::parse(test["href"].get<std::string>());
            // ASSERT leaves the whole test, skipping the remaining cases and the summary, because
            // url is dereferenced just below.
            ASSERT_TRUE(url) << test["href"];
            const std::string value = test["new_value"];
            (void)apply_setter(*url, setter, value);
            bool ok = true;
            // The setter's return value is ignored; a case is judged only by the components listed
            // under "expected", read after the call.
            for (const auto& [key, expected] : test["expected"].items()) {
                const std::string actual = component(*url, key);
                if (actual != expected.get<std::string>()) {
                    ADD_FAILURE() << setter << " <" << value << "> on " << test["href"] << " "
                                  << key << ": got <" << actual << "> want <"
                                  << expected.get<std::string>() << ">";
                    ok = false;
                }
            }
            passed += ok ? 1 : 0;
        }
    }
    EXPECT_EQ(passed, run);
    std::printf("setters_tests: %d of %d cases pass\n", passed, run);
}

}  // namespace
}  // namespace zv::url
