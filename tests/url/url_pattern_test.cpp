/*
 * Checks URL patterns from the public API down to the regular expression engine under it. The
 * first tests compile whole patterns and ask test() or exec() about URLs, init records and
 * relative inputs. The later ones take the stages apart: a constructor string is split into
 * component patterns, a component is tokenised and parsed into parts, and the parts yield both a
 * normalised pattern string and a regexp source, which is compiled with ECMAScript meaning on
 * PCRE2. The tests share no state, and results are asserted before they are dereferenced.
 */
#include "url/url_pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "url/url_pattern_parser.hpp"
#include "url/url_pattern_regexp.hpp"

namespace zv::url {
namespace {

// ---------------------------------------------------------------------------
// The shape of every fetch scope entry: https, exactly one host, its default port,
// any path, query and fragment.

struct ScopeCase {
    const char* input;
    // The expected result of test(). It is false too for inputs that are not URLs at all, which
    // count as no match and not as an error.
    bool matches;
};

TEST(UrlPatternScope, HttpsHostWithAnyPath) {
    const auto pattern = UrlPattern::create("https://api.example.com/*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "api.example.com");
    // An empty port pattern matches only a URL whose port is empty after parsing. The URL parser
    // drops ":443" from an https address, so that spelling still matches, while ":8443" and ":80"
    // are kept and fail.
    EXPECT_EQ(pattern->port(), "");
    EXPECT_EQ(pattern->pathname(), "/*");
    // Components after the last one written in the pattern become "*", so a query or a fragment
    // never prevents a match here.
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");

    // A component has to match as a whole. The allowed host therefore does not count when it is
    // only the start of a longer host, or sits in the path or query of another address.
    const ScopeCase cases[] = {
        {"https://api.example.com/", true},
        {"https://api.example.com", true},
        {"https://api.example.com/v1/items?limit=10&x=%20#top", true},
        {"https://api.example.com:443/v1", true},  // the default port, spelled out
        {"https://API.Example.COM/v1", true},      // hosts are case-insensitive
        {"https://api.example.com./v1", false},    // the FQDN form is another host
        {"https://eu.api.example.com/", false},
        {"https://example.com/", false},
        {"https://api.example.com.evil.test/", false},
        {"https://evil.test/https://api.example.com/", false},
        {"https://evil.test/?u=https://api.example.com/", false},
        {"http://api.example.com/", false},
        {"wss://api.example.com/", false},
        {"https://api.example.com:8443/", false},
        {"https://api.example.com:80/", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pattern->test(c.input), c.matches) << c.input;
    }
    // A relative input is resolved against the base before matching, so the base supplies the
    // scheme and host that decide the result. A base that does not parse gives false.
    EXPECT_TRUE(pattern->test("/v1/items", "https://api.example.com/"));
    EXPECT_FALSE(pattern->test("/v1/items", "https://other.example.com/"));
    EXPECT_FALSE(pattern->test("/v1/items", "not a base"));
}

TEST(UrlPatternScope, SubdomainWildcardNeedsItsOwnPattern) {
    // The dot lies inside the optional group, so whatever the wildcard takes must end in one. For
    // "a.b.example.com" the group takes "a.b.", while "badexample.com" has no dot after "bad" and
    // fails.
    const auto pattern = UrlPattern::create("https://{*.}?example.com/*");
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_TRUE(pattern->test("https://example.com/"));
    EXPECT_TRUE(pattern->test("https://a.b.example.com/x"));
    EXPECT_FALSE(pattern->test("https://badexample.com/"));
}

// ---------------------------------------------------------------------------
// Compiling and matching through the public API

TEST(UrlPattern, ExecReportsNamedAndNumberedGroups) {
    const auto pattern = UrlPattern::create("https://*.example.com/users/:id(\\d+){/:tab}?");
    ASSERT_TRUE(pattern) << pattern.error().message;
    // The "(\d+)" makes this true. Wildcards and plain names do not count, as the "/Books/:id"
    // pattern in the next test shows.
    EXPECT_TRUE(pattern->has_regexp_groups());

    const auto result = pattern->exec("https://crm.example.com/users/42");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->hostname.groups.size(), 1u);
    // A group without a name is keyed by its number as a string, counted from "0".
    EXPECT_EQ(result->hostname.groups[0].first, "0");
    EXPECT_EQ(result->hostname.groups[0].second, "crm");
    ASSERT_EQ(result->pathname.groups.size(), 2u);
    EXPECT_EQ(result->pathname.groups[0],
              (std::pair<std::string, std::optional<std::string>>("id", "42")));
    EXPECT_EQ(result->pathname.groups[1].first, "tab");
    EXPECT_FALSE(result->pathname.groups[1].second);  // the optional group did not take part
    EXPECT_EQ(result->input_strings, std::vector<std::string>{"https://crm.example.com/users/42"});

    EXPECT_FALSE(pattern->test("https://crm.example.com/users/abc"));
    // Here the optional group takes part: its slash and "notes" are consumed together, so the path
    // matches with or without the whole segment.
    EXPECT_TRUE(pattern->test("https://crm.example.com/users/42/notes"));
}

TEST(UrlPattern, InitRecordPatternsAndInputs) {
    UrlPatternInit init;
    // Only the pathname is restricted. The other components default to "*", which matches the
    // empty components of an init record as well as the host, query and fragment of a full URL.
    init.pathname = "/Books/:id";
    const auto exact = UrlPattern::create(init);
    const auto folded = UrlPattern::create(init, UrlPatternOptions{.ignore_case = true});
    ASSERT_TRUE(exact && folded);
    EXPECT_FALSE(exact->has_regexp_groups());

    UrlPatternInit input;
    input.pathname = "/books/7";
    EXPECT_FALSE(exact->test(input));
    EXPECT_TRUE(folded->test(input));
    EXPECT_TRUE(folded->test("https://shop.example/BOOKS/7?x#y"));

    // Input components are canonicalised before matching; one that cannot be is no match.
    UrlPatternInit bad_host;
    bad_host.hostname = "exa mple.com";
    // An empty init record compiles to a pattern that matches everything, so a false result can
    // only come from the hostname with the space.
    EXPECT_FALSE(UrlPattern::create(UrlPatternInit{})->test(bad_host));
}

TEST(UrlPattern, BaseUrlFillsTheComponentsBeforeTheFirstOneGiven) {
    const auto pattern = UrlPattern::create("/api/*", "https://app.example.com:8080/x?q#h");
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "app.example.com");
    EXPECT_EQ(pattern->port(), "8080");
    EXPECT_EQ(pattern->pathname(), "/api/*");
    // The base's query "q" is not taken over: the pattern gives a pathname, and components after
    // it stay open instead of being inherited.
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_TRUE(pattern->test("https://app.example.com:8080/api/v2?anything"));
    EXPECT_FALSE(pattern->test("https://app.example.com/api/v2"));
}

struct ErrorCase {
    const char* pattern;
    // Only printed when a pattern compiles unexpectedly. It is not compared with the error
    // message, which merely has to be non-empty.
    const char* why;
};

TEST(UrlPattern, BadPatternsFailWithAMessage) {
    const ErrorCase cases[] = {
        {"/relative", "a relative pattern without a base"},
        {"https://example.com/:id/:id", "a duplicate group name"},
        {"https://example.com/(", "an unterminated regexp group"},
        {"https://example.com/{foo", "an unclosed group"},
        {"https://exa mple.com/", "a hostname the URL parser refuses"},
        {"https://example.com:99999/", "a port out of range"},
        {"https://example.com/(\\H)", "an escape ECMAScript does not know"},
        {"https://example.com/((?R))", "PCRE2-only recursion"},
        {"https://example.com/(a{)", "a lone brace"},
        {"(café)://x", "a non-ASCII regexp"},
    };
    for (const auto& c : cases) {
        const auto pattern = UrlPattern::create(c.pattern);
        ASSERT_FALSE(pattern) << c.why << ": " << c.pattern;
        EXPECT_FALSE(pattern.error().message.empty()) << c.pattern;
    }
}

// ---------------------------------------------------------------------------
// Parser and generators, without URL canonicalisation

Result<std::string> identity(std::string_view s) { return std::string(s); }

struct GenerationCase {
    const char* input;
    const char* pattern_string;  // normalised form
    // Compared character by character, anchors included, so a change in how the generator groups
    // or escapes breaks these rows even if the matching stays the same.
    const char* regexp;
};

TEST(UrlPatternParser, PathPatternsNormaliseAndCompile) {
    // With the pathname options a slash before a group becomes the group's prefix, so "/:id?"
    // makes slash and segment optional together. In the "/:ids+" row the repetition sits inside
    // one capture: "/a/b" captures "a/b", with the first slash left outside.
    const GenerationCase cases[] = {
        {"/foo/bar", "/foo/bar", "^\\/foo\\/bar$"},
        {"/:id", "/:id", "^(?:\\/([^\\/]+?))$"},
        {"/(.*)", "/*", "^(?:\\/(.*))$"},
        {"/*", "/*", "^(?:\\/(.*))$"},
        {"/:id?", "/:id?", "^(?:\\/([^\\/]+?))?$"},
        {"/:ids+", "/:ids+", "^(?:\\/((?:[^\\/]+?)(?:\\/(?:[^\\/]+?))*))$"},
        {"{/:id}?", "/:id?", "^(?:\\/([^\\/]+?))?$"},
        // A name followed by text that could continue the name is grouped off.
        {"/:a\\b", "{/:a}b", "^(?:\\/([^\\/]+?))b$"},
        {"/:a{b}", "{/:a}b", "^(?:\\/([^\\/]+?))b$"},
        {"/:a{-b}", "/:a-b", "^(?:\\/([^\\/]+?))-b$"},
        {"/foo{s}?", "/foo{s}?", "^\\/foo(?:s)?$"},
        {"/(\\d+)", "/(\\d+)", "^(?:\\/(\\d+))$"},
    };
    for (const auto& c : cases) {
        const auto options = pattern::pathname_options();
        // The identity callback takes the place of URL canonicalisation, so literal text reaches
        // the parts unchanged and only parsing and generation are tested.
        const auto parts = pattern::parse_pattern_string(c.input, options, identity);
        ASSERT_TRUE(parts) << c.input << ": " << parts.error().message;
        EXPECT_EQ(pattern::generate_pattern_string(*parts, options), c.pattern_string) << c.input;
        EXPECT_EQ(pattern::generate_regexp(*parts, options).source, c.regexp) << c.input;
    }
}

TEST(UrlPatternParser, NestedCapturesInARegexpKeepGroupIndexesRight) {
    const auto options = pattern::pathname_options();
    const auto parts = pattern::parse_pattern_string("/:a((?<x>z))/:b", options, identity);
    ASSERT_TRUE(parts);
    const auto generated = pattern::generate_regexp(*parts, options);
    EXPECT_EQ(generated.names, (std::vector<std::string>{"a", "b"}));
    // The named group inside the regexp of "a" is a capture of its own: "a" is capture 1, "x" is 2
    // and "b" is 3. Numbering the names one after another would read "b" from capture 2.
    EXPECT_EQ(generated.capture_indexes, (std::vector<std::size_t>{1, 3}));
}

TEST(UrlPatternTokenizer, StrictFailsWhereLenientMarksInvalidCharacters) {
    const std::u32string input = U"/foo/(bar";
    EXPECT_FALSE(pattern::tokenize(input, pattern::TokenizePolicy::strict));
    const auto lenient = pattern::tokenize(input, pattern::TokenizePolicy::lenient);
    ASSERT_TRUE(lenient);
    const auto invalid = std::count_if(
        lenient->begin(), lenient->end(),
        [](const pattern::Token& t) { return t.type == pattern::TokenType::invalid_char; });
    // The parenthesis never closes. The lenient policy gives one invalid token for it and goes on
    // reading, so the list still finishes with the end token.
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(lenient->back().type, pattern::TokenType::end);
}

TEST(UrlPatternConstructorString, SplitsComponents) {
    // Compares the protocol as pattern text, so "http{s}?" is recognised by its spelling and not
    // by matching it against a scheme.
    const auto special = [](std::string_view p) -> Result<bool> {
        return p == "https" || p == "http{s}?";
    };
    // ":p" and "*?" would read as a name and a modifier; escaping keeps them literal.
    auto full =
        pattern::parse_constructor_string("https://u\\:p@h.test:8080/p/*\\?q=1#frag", special);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->protocol, "https");
    EXPECT_EQ(full->username, "u");
    // The escaped colon still acts as a delimiter, and its backslash ends up in neither part.
    EXPECT_EQ(full->password, "p");
    EXPECT_EQ(full->hostname, "h.test");
    // The colon before the port needs no escape, because a group name cannot start with a digit.
    EXPECT_EQ(full->port, "8080");
    EXPECT_EQ(full->pathname, "/p/*");
    EXPECT_EQ(full->search, "q=1");
    EXPECT_EQ(full->hash, "frag");

    auto host_only = pattern::parse_constructor_string("http{s}?://h.test", special);
    ASSERT_TRUE(host_only);
    EXPECT_EQ(host_only->hostname, "h.test");
    EXPECT_EQ(host_only->port, "");  // a host without a port means the default port
    // Unset is not the same as empty: an unset component is left open, while an empty one matches
    // only an empty value.
    EXPECT_FALSE(host_only->pathname);

    auto opaque = pattern::parse_constructor_string("data\\:text/plain,*", special);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->protocol, "data");
    EXPECT_EQ(opaque->hostname, "");  // no authority: an empty host
    EXPECT_EQ(opaque->pathname, "text/plain,*");

    auto relative = pattern::parse_constructor_string("/a/:b/c?x#y", special);
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->protocol);
    // A "?" after plain text such as "c" starts the search. Directly after a name, a group or "*"
    // it would be a modifier.
    EXPECT_EQ(relative->pathname, "/a/:b/c");
    EXPECT_EQ(relative->search, "x");
    EXPECT_EQ(relative->hash, "y");
}

// ---------------------------------------------------------------------------
// ECMAScript regular expressions on PCRE2

struct RegexpCase {
    const char* source;
    const char* subject;
    bool ignore_case;
    bool matches;
};

TEST(UrlPatternRegexp, KeepsEcmaScriptMeaning) {
    // Several rows use syntax that PCRE2 reads differently by default. Its "$" also matches before
    // a final newline, a back reference to an unset group fails, and the bracket in "[]" is a
    // literal instead of closing an empty class. In the "\cJ" row the control letter is the code
    // of J modulo 32, 0x4A to 0x0A, which is a newline.
    const RegexpCase cases[] = {
        {"^\\d$", "7", false, true},
        {"^\\d$", "\u0663", false, false},  // Arabic-Indic three: not an ECMAScript digit
        {"^\\w+$", "h\u00e9llo", false, false},
        {"^\\s$", "\u00a0", false, true},
        {"^\\s$", "\u3000", false, true},
        {"^.$", "\n", false, false},
        {"^.$", "\u2028", false, false},
        {"^.$", "\U0001F600", false, true},  // one code point, not two halves
        {"^[^]$", "\n", false, true},
        {"^[]?$", "", false, true},
        {"^[]$", "a", false, false},
        {"^[\\d&&[0-1]]$", "1", false, true},
        {"^[\\d&&[0-1]]$", "3", false, false},
        {"^[[a-z]--[aeiou]]$", "b", false, true},
        {"^[[a-z]--[aeiou]]$", "e", false, false},
        {"^[\\q{abc|d}]$", "abc", false, true},
        {"^\\p{L}+$", "h\u00e9llo", false, true},
        {"^\\p{Script=Greek}$", "\u03b1", false, true},
        {"^\\P{L}$", "a", false, false},
        {"^(?<y>\\d{4})-\\k<y>$", "2024-2024", false, true},
        {"^(?<y>\\d{4})-\\k<y>$", "2024-2025", false, false},
        {"^(a)?\\1b$", "b", false, true},  // an unset group's back reference is empty
        {"^\\u{1F600}$", "\U0001F600", false, true},
        {"^\\uD83D\\uDE00$", "\U0001F600", false, true},
        {"^\\x41\\cJ$", "A\n", false, true},
        {"^a{2,3}$", "aaa", false, true},
        {"^a{2,3}$", "aaaa", false, false},
        {"^\u00e9$", "\u00c9", true, true},
        {"^abc$", "ABC", true, true},
        {"^abc$", "ABC", false, false},
        {"^a$", "a\n", false, false},  // "$" is the end of the subject only
        {"^[\\-\\&]$", "&", false, true},
    };
    for (const auto& c : cases) {
        const auto re = pattern::Regexp::compile(c.source, c.ignore_case);
        ASSERT_TRUE(re) << c.source << ": " << re.error().message;
        EXPECT_EQ(re->test(c.subject), c.matches) << c.source << " on " << c.subject;
    }
}

TEST(UrlPatternRegexp, RejectsWhatEcmaScriptRejects) {
    const char* invalid[] = {
        "a{",        "a{2,1}",         "\\H",           "(?R)",        "(?i)a", "a**",
        "a]",        "(?=a)*",         "[a-z--b]",      "[a&&&b]",     "[(]",   "\\2(a)",
        "\\k<nope>", "(?<n>a)(?<n>b)", "\\p{Nonsense}", "[^\\q{ab}]",  "\\",    "(a",
        "a)",        "\\00",           "\\c1",          "\\u{110000}",
    };
    for (const char* source : invalid) {
        EXPECT_FALSE(pattern::Regexp::compile(source, false)) << source;
    }
}

TEST(UrlPatternRegexp, BacktrackingIsBounded) {
    // Exponential backtracking: gives up as "no match" instead of running for ages.
    const auto re = pattern::Regexp::compile("^(?:a|a)+b$", false);
    ASSERT_TRUE(re);
    // Either alternative can take each "a", so 64 of them can be split in 2^64 ways, and all fail
    // for want of a "b".
    EXPECT_FALSE(re->test(std::string(64, 'a')));
    // Ordinary long inputs are far inside the bound.
    const auto path = UrlPattern::create("https://example.com/:first/*");
    ASSERT_TRUE(path);
    std::string url = "https://example.com/a";
    // Adds 160,000 bytes of path. The named group takes the "a" and the wildcard takes the rest.
    for (int i = 0; i < 20000; ++i) url += "/segment";
    EXPECT_TRUE(path->test(url));
    // The bound grows with the input: one 500 kB segment, one lazy step per byte.
    const auto segment = UrlPattern::create("https://example.com/:id");
    ASSERT_TRUE(segment);
    EXPECT_TRUE(segment->test("https://example.com/" + std::string(500'000, 'a')));
    const auto repeated = UrlPattern::create("https://example.com/((?:a|b)*)x");
    ASSERT_TRUE(repeated);
    std::string ab = "https://example.com/";
    // Makes 200,000 characters, each one a separate round of the alternation. At every "b" the
    // first alternative fails before the second one fits.
    for (int i = 0; i < 100'000; ++i) ab += "ab";
    EXPECT_TRUE(repeated->test(ab + "x"));
}

TEST(UrlPatternRegexp, DeepNestingIsRefusedNotRecursedInto) {
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += "(?:";
    deep += "a";
    for (int i = 0; i < 100'000; ++i) deep += ")";
    // The brackets are balanced and the syntax is valid, so depth is the only reason to refuse
    // this source. The same holds for the nested classes below, and the shallow case at the end
    // shows that nesting as such is allowed.
    EXPECT_FALSE(pattern::Regexp::compile(deep, false));
    EXPECT_FALSE(pattern::Regexp::compile(
        std::string(100'000, '[') + "a" + std::string(100'000, ']'), false));
    EXPECT_TRUE(pattern::Regexp::compile("(?:(?:(?:a)))", false));
}

TEST(UrlPatternRegexp, IllFormedSubjectDoesNotMatch) {
    const auto re = pattern::Regexp::compile("^.*$", false);
    ASSERT_TRUE(re);
    // The bytes FF and FE never occur in UTF-8. The pattern accepts any text without a line break,
    // so only the encoding can make this false.
    EXPECT_FALSE(re->test(std::string("\xff\xfe", 2)));
}

}  // namespace
}  // namespace zv::url
