// Runs every case of the web-platform-tests URL Pattern data against UrlPattern, the
// way the browser harness does: construction (or its error), the component getters,
// test(), and exec() with its inputs and groups.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "url/url_pattern.hpp"

namespace zv::url {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 8> kComponents = {"protocol", "username", "password", "hostname",
                                                    "port",     "pathname", "search",   "hash"};

// The data holds unpaired UTF-16 surrogates ("\ud83d "), which a browser turns into
// U+FFFD when it converts the pattern to a scalar-value string. JSON readers reject
// them, so they are replaced before parsing.
std::string replace_lone_surrogates(const std::string& text) {
    auto hex4 = [&](std::size_t at, unsigned& v) {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
        v = 0;
        for (std::size_t i = at + 2; i < at + 6; ++i) {
            const char c = text[i];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : (std::tolower(c) - 'a' + 10));
        }
        return true;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        unsigned v = 0;
        if (hex4(i, v) && v >= 0xD800 && v <= 0xDFFF) {
            unsigned trail = 0;
            if (v <= 0xDBFF && hex4(i + 6, trail) && trail >= 0xDC00 && trail <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\uFFFD";
                i += 6;
            }
            continue;
        }
        out += text[i++];
    }
    return out;
}

json load_cases() {
    std::ifstream in(ZV_TEST_DATA "/urlpatterntestdata.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(replace_lone_surrogates(ss.str()));
}

UrlPatternInit to_init(const json& j) {
    UrlPatternInit init;
    std::array<std::optional<std::string>*, 9> members = {
        &init.protocol, &init.username, &init.password, &init.hostname, &init.port,
        &init.pathname, &init.search,   &init.hash,     &init.base_url};
    for (std::size_t i = 0; i < 8; ++i) {
        if (j.contains(kComponents[i])) *members[i] = j[kComponents[i]].get<std::string>();
    }
    if (j.contains("baseURL")) *members[8] = j["baseURL"].get<std::string>();
    return init;
}

// Constructor arguments as JavaScript would bind them. An init record next to a base
// URL is a TypeError in the browser; the C++ API has no such overload, so that
// combination is reported here as the error it is.
Result<UrlPattern> construct(const json& args) {
    if (args.empty()) return UrlPattern::create(UrlPatternInit{});
    const json& input = args[0];
    UrlPatternOptions options;
    std::optional<std::string> base;
    if (args.size() == 2 && args[1].is_object()) {
        options.ignore_case = args[1].value("ignoreCase", false);
    } else if (args.size() >= 2) {
        // (input, baseURL, options): an object in the base position becomes the
        // string "[object Object]", and a string in the options position is a TypeError.
        base = args[1].is_string() ? args[1].get<std::string>() : "[object Object]";
        if (args.size() > 2) {
            if (!args[2].is_object()) return fail("options must be an object");
            options.ignore_case = args[2].value("ignoreCase", false);
        }
    }
    if (input.is_string()) return UrlPattern::create(input.get<std::string>(), base, options);
    if (base) return fail("an init record takes no separate base URL");
    return UrlPattern::create(to_init(input), options);
}

// The expected getter value when the case does not list it: the harness derives it
// from the constructor arguments.
std::string expected_component(const json& entry, const char* component,
                               const std::optional<UrlPatternResult>& base_parts) {
    const json& pattern = entry["pattern"];
    if (entry.contains("expected_obj") && entry["expected_obj"].is_object() &&
        entry["expected_obj"].contains(component))
        return entry["expected_obj"][component].get<std::string>();
    static const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (entry.contains("exactly_empty_components")) {
        for (const auto& c : entry["exactly_empty_components"])
            if (c == component) return "";
    }
    const bool init = !pattern.empty() && pattern[0].is_object();
    if (init && pattern[0].contains(component) && !pattern[0][component].get<std::string>().empty())
        return pattern[0][component].get<std::string>();
    if (init) {
        for (const auto& e : earlier.at(component))
            if (pattern[0].contains(e)) return "*";
    }
    const std::string name = component;
    if (base_parts && name != "username" && name != "password") {
        const UrlPatternResult& b = *base_parts;
        const std::map<std::string, const UrlPatternComponentResult*> parts = {
            {"protocol", &b.protocol}, {"hostname", &b.hostname}, {"port", &b.port},
            {"pathname", &b.pathname}, {"search", &b.search},     {"hash", &b.hash}};
        return parts.at(name)->input;
    }
    return "*";
}

// The components of the base URL the harness falls back to, read through a pattern
// that matches everything.
std::optional<UrlPatternResult> base_components(const json& pattern) {
    std::optional<std::string> base;
    if (!pattern.empty() && pattern[0].is_object() && pattern[0].contains("baseURL") &&
        !pattern[0]["baseURL"].get<std::string>().empty()) {
        base = pattern[0]["baseURL"].get<std::string>();
    } else if (pattern.size() > 1 && pattern[1].is_string()) {
        base = pattern[1].get<std::string>();
    }
    if (!base) return std::nullopt;
    static const auto any = UrlPattern::create(UrlPatternInit{});
    return any->exec(*base);
}

struct Outcome {
    bool passed = true;
    std::string detail;
    void check(bool ok, const std::string& what) {
        if (!ok && passed) {
            passed = false;
            detail = what;
        }
    }
};

Outcome run_case(const json& entry) {
    Outcome o;
    const json& args = entry["pattern"];
    auto pattern = construct(args);
    if (entry.contains("expected_obj") && entry["expected_obj"] == "error") {
        o.check(!pattern.has_value(), "constructor should fail");
        return o;
    }
    if (!pattern) {
        o.check(false, "constructor failed: " + pattern.error().message);
        return o;
    }
    const auto base_parts = base_components(args);
    const std::array<const std::string*, 8> getters = {
        &pattern->protocol(), &pattern->username(), &pattern->password(), &pattern->hostname(),
        &pattern->port(),     &pattern->pathname(), &pattern->search(),   &pattern->hash()};
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string expected = expected_component(entry, kComponents[i], base_parts);
        o.check(*getters[i] == expected, std::string("getter ") + kComponents[i] + " is \"" +
                                             *getters[i] + "\", expected \"" + expected + "\"");
    }
    if (!o.passed) return o;

    const json inputs = entry.value("inputs", json::array());
    if (entry.contains("expected_match") && entry["expected_match"] == "error") {
        // Only an init record plus a base URL string is a TypeError; the C++ API
        // cannot be called that way.
        o.check(inputs.size() == 2 && inputs[0].is_object(), "unexpected error case");
        return o;
    }
    std::optional<UrlPatternResult> result;
    bool tested = false;
    if (inputs.empty()) {
        tested = pattern->test(UrlPatternInit{});
        result = pattern->exec(UrlPatternInit{});
    } else if (inputs[0].is_string()) {
        std::optional<std::string> base;
        if (inputs.size() > 1) base = inputs[1].get<std::string>();
        tested = pattern->test(inputs[0].get<std::string>(), base);
        result = pattern->exec(inputs[0].get<std::string>(), base);
    } else {
        tested = pattern->test(to_init(inputs[0]));
        result = pattern->exec(to_init(inputs[0]));
    }
    const json expected = entry.value("expected_match", json());
    const bool should_match = expected.is_object();
    o.check(tested == should_match, std::string("test() gave ") + (tested ? "true" : "false"));
    o.check(result.has_value() == should_match, "exec() disagrees with the expectation");
    if (!o.passed || !should_match) return o;

    const json expected_inputs = expected.value("inputs", inputs);
    if (inputs.empty() || inputs[0].is_object()) {
        o.check(result->input_init.has_value(), "exec() inputs should be an init record");
        if (result->input_init && !expected_inputs.empty()) {
            o.check(*result->input_init == to_init(expected_inputs[0]), "exec() inputs differ");
        }
    } else {
        std::vector<std::string> strings;
        for (const auto& s : expected_inputs) strings.push_back(s.get<std::string>());
        o.check(result->input_strings == strings, "exec() inputs differ");
    }
    const std::array<const UrlPatternComponentResult*, 8> parts = {
        &result->protocol, &result->username, &result->password, &result->hostname,
        &result->port,     &result->pathname, &result->search,   &result->hash};
    for (std::size_t i = 0; i < 8; ++i) {
        const char* name = kComponents[i];
        std::string want_input;
        std::map<std::string, std::optional<std::string>> want_groups;
        if (expected.contains(name)) {
            want_input = expected[name]["input"].get<std::string>();
            for (const auto& [k, v] : expected[name]["groups"].items()) {
                want_groups[k] = v.is_null() ? std::nullopt : std::optional(v.get<std::string>());
            }
        } else {
            bool empty = false;
            if (entry.contains("exactly_empty_components")) {
                for (const auto& c : entry["exactly_empty_components"])
                    if (c == name) empty = true;
            }
            if (!empty) want_groups["0"] = "";
        }
        std::map<std::string, std::optional<std::string>> got_groups(parts[i]->groups.begin(),
                                                                     parts[i]->groups.end());
        o.check(parts[i]->input == want_input,
                std::string("exec() ") + name + " input is \"" + parts[i]->input + "\"");
        std::string got_text;
        for (const auto& [k, v] : got_groups) got_text += k + "=" + v.value_or("<unset>") + " ";
        o.check(got_groups == want_groups, std::string("exec() ") + name + " groups: " + got_text);
    }
    return o;
}

// Cases whose expectation depends on ECMAScript regular-expression behaviour that the
// PCRE2-based engine does not reproduce; keyed by the case's pattern and inputs.
const std::map<std::string, std::string>& known_differences() {
    static const std::map<std::string, std::string> known = {
        // "^(.*)(.*)?$" on "foobar": ECMAScript rejects an optional iteration that
        // matches the empty string, so the second group stays undefined; PCRE2 takes
        // the empty iteration and reports "". The match itself agrees.
        {R"([{"pathname":"*{}**?"}] [{"pathname":"foobar"}])",
         "an empty iteration of an optional group counts in PCRE2"},
    };
    return known;
}

TEST(UrlPatternWpt, EveryCase) {
    const json cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    std::size_t passed = 0, known_failing = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const json& entry = cases[i];
        const std::string key =
            entry["pattern"].dump() + " " + entry.value("inputs", json::array()).dump();
        const Outcome outcome = run_case(entry);
        const auto known = known_differences().find(key);
        if (known != known_differences().end()) {
            EXPECT_FALSE(outcome.passed)
                << "case " << i << " now passes; drop it from the list: " << key;
            ++known_failing;
            continue;
        }
        if (outcome.passed) {
            ++passed;
        } else {
            ADD_FAILURE() << "case " << i << ": " << key << "\n  " << outcome.detail;
        }
    }
    std::cout << "URL Pattern data: " << passed << " of " << cases.size() << " cases pass, "
              << known_failing << " listed as known differences\n";
}

}  // namespace
}  // namespace zv::url
