// The URL API around the parser: error messages, setter results, origins, the
// UTF-8 percent-encoding data, and inputs far larger than any real address.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace zv::url {
namespace {

TEST(UrlApi, FailuresNameTheReason) {
    const struct {
        const char* input;
        const char* base;
        const char* message;
    } cases[] = {
        {"", nullptr, "invalid URL"},
        {"example.com/path", nullptr, "invalid URL"},
        {"#x", "mailto:a@b", nullptr},  // a fragment against an opaque base is fine
        {"x", "mailto:a@b", "invalid URL"},
        {"https://example.com:65536/", nullptr, "invalid port"},
        {"https://example.com:8o/", nullptr, "invalid port"},
        {"https://exa mple.com/", nullptr, "invalid host"},
        {"https://[::1/", nullptr, "invalid IPv6 address"},
        {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"/path", "not a url", "invalid base URL"},
    };
    for (const auto& c : cases) {
        const auto url =
            c.base ? Url::parse(c.input, std::string_view(c.base)) : Url::parse(c.input);
        if (c.message == nullptr) {
            EXPECT_TRUE(url) << c.input;
            continue;
        }
        ASSERT_FALSE(url) << c.input << " gave " << url->href();
        EXPECT_EQ(url.error().message, c.message) << c.input;
    }
}

TEST(UrlApi, ParseAgainstParsedBase) {
    const auto base = Url::parse("https://user@app.example.com:8443/a/b/c?q#f");
    ASSERT_TRUE(base);
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"d", "https://user@app.example.com:8443/a/b/d"},
        {"../../../../d", "https://user@app.example.com:8443/d"},
        {"?n", "https://user@app.example.com:8443/a/b/c?n"},
        {"#g", "https://user@app.example.com:8443/a/b/c?q#g"},
        {"//other.example/x", "https://other.example/x"},
        {"http:x", "http://x/"},  // another special scheme starts over
        {"", "https://user@app.example.com:8443/a/b/c?q"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(UrlApi, RecordAccessors) {
    const auto url = Url::parse("HTTPS://u:p@[::1]:8080/a%2fb/./c/?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->serialized_host(), "[::1]");
    EXPECT_EQ(url->port_number(), 8080);
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->href(), "https://u:p@[::1]:8080/a%2fb/c/?x=1#top");

    const auto opaque = Url::parse("mailto:Someone@Example.com?subject=hi");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_FALSE(opaque->has_host());
    EXPECT_EQ(opaque->pathname(), "Someone@Example.com");
    EXPECT_EQ(opaque->origin(), "null");

    // An empty query or fragment is kept in href but not in search/hash.
    const auto empty = Url::parse("https://a.example/?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->href(), "https://a.example/?#");
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->query(), "");
}

TEST(UrlApi, Origins) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"https://App.Example.com:443/x", "https://app.example.com"},
        {"http://example.com:8080/", "http://example.com:8080"},
        {"wss://example.com/", "wss://example.com"},
        {"ftp://example.com/", "ftp://example.com"},
        {"file:///tmp/x", "null"},
        {"about:blank", "null"},
        {"blob:https://app.example.com/uuid", "https://app.example.com"},
        {"blob:ftp://example.com/uuid", "null"},
        {"blob:uuid", "null"},
        {"foo://example.com/", "null"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

// The protocol setter leaves the path alone, so a "|" drive letter carried over
// into a file URL stays in the record, and parsing the href reads it as ":";
// the URL standard says so, and browsers agree.
TEST(UrlApi, DriveLetterCarriedIntoAFileUrlReadsAsColonOnTheNextParse) {
    auto url = Url::parse("https://h/C|/x").value();
    ASSERT_TRUE(url.set_protocol("file"));
    EXPECT_EQ(url.href(), "file://h/C|/x");
    EXPECT_EQ(url.pathname(), "/C|/x");
    const auto again = Url::parse(url.href()).value();
    EXPECT_EQ(again.href(), "file://h/C:/x");
    EXPECT_EQ(again.host(), "h");
    EXPECT_EQ(Url::parse(again.href()).value().href(), again.href());
}

TEST(UrlApi, SettersReportWhetherTheyApplied) {
    auto url = Url::parse("https://app.example.com/path?q#f").value();
    EXPECT_FALSE(url.set_protocol("1http"));
    EXPECT_TRUE(url.set_protocol("wss"));
    EXPECT_EQ(url.href(), "wss://app.example.com/path?q#f");
    EXPECT_TRUE(url.set_port("8443"));
    EXPECT_FALSE(url.set_port("x"));
    EXPECT_FALSE(url.set_port("70000"));
    EXPECT_EQ(url.port(), "8443");
    EXPECT_TRUE(url.set_port("443"));  // the default port is dropped
    EXPECT_EQ(url.port(), "");
    EXPECT_FALSE(url.set_host(""));
    EXPECT_FALSE(url.set_hostname("a b"));
    EXPECT_FALSE(url.set_hostname("example.com:80"));
    EXPECT_TRUE(url.set_hostname("Other.Example"));
    EXPECT_TRUE(url.set_username("me@home"));
    EXPECT_TRUE(url.set_password("p:w"));
    EXPECT_TRUE(url.set_pathname("/a b/../c"));
    url.set_search("?x y");
    url.set_hash("#h h");
    EXPECT_EQ(url.href(), "wss://me%40home:p%3Aw@other.example/c?x%20y#h%20h");
    EXPECT_FALSE(url.set_href("not a url"));
    EXPECT_EQ(url.hostname(), "other.example");

    auto mail = Url::parse("mailto:a@b.example").value();
    EXPECT_FALSE(mail.set_host("example.com"));
    EXPECT_FALSE(mail.set_pathname("x"));
    EXPECT_FALSE(mail.set_username("x"));
    EXPECT_FALSE(mail.set_port("1"));
    EXPECT_EQ(mail.href(), "mailto:a@b.example");

    url.set_query_raw("a=1&b=2");
    EXPECT_EQ(url.search(), "?a=1&b=2");
    url.set_query_raw(std::nullopt);
    EXPECT_EQ(url.href(), "wss://me%40home:p%3Aw@other.example/c#h%20h");
}

// A URL keeps its components as places in one serialisation: an edit that changes
// the length of one component moves every later one, and a copy has its own.
TEST(UrlApi, ComponentsFollowEditsAndCopies) {
    auto url = Url::parse("https://app.example.com:8443/p?q#f").value();
    const auto expect = [&url](const char* username, const char* host, const char* path,
                               std::optional<std::string_view> query,
                               std::optional<std::string_view> fragment) {
        EXPECT_EQ(url.username(), username) << url.href();
        EXPECT_EQ(url.serialized_host(), host) << url.href();
        EXPECT_EQ(url.pathname(), path) << url.href();
        EXPECT_EQ(url.query(), query) << url.href();
        EXPECT_EQ(url.fragment(), fragment) << url.href();
    };
    ASSERT_TRUE(url.set_username("someone"));
    expect("someone", "app.example.com", "/p", "q", "f");
    EXPECT_EQ(url.host(), "app.example.com:8443");
    EXPECT_EQ(url.origin(), "https://app.example.com:8443");
    ASSERT_TRUE(url.set_hostname("b.example"));
    expect("someone", "b.example", "/p", "q", "f");
    ASSERT_TRUE(url.set_pathname("/a/much/longer/path"));
    expect("someone", "b.example", "/a/much/longer/path", "q", "f");
    url.set_query_raw(std::nullopt);
    expect("someone", "b.example", "/a/much/longer/path", std::nullopt, "f");
    url.set_search("?");  // an empty query is still a query
    expect("someone", "b.example", "/a/much/longer/path", "", "f");
    EXPECT_EQ(url.search(), "");
    url.set_hash("");
    expect("someone", "b.example", "/a/much/longer/path", "", std::nullopt);
    EXPECT_EQ(url.href(), "https://someone@b.example:8443/a/much/longer/path?");

    Url copy = url;
    url.set_hash("#moved");
    ASSERT_TRUE(url.set_username(""));
    EXPECT_EQ(copy.username(), "someone");
    EXPECT_EQ(copy.fragment(), std::nullopt);
    EXPECT_EQ(url.username(), "");
    EXPECT_EQ(url.fragment(), "moved");
    EXPECT_FALSE(copy == url);
    Url moved = std::move(copy);
    EXPECT_EQ(moved.serialized_host(), "b.example");

    // A default URL is the empty record.
    const Url empty;
    EXPECT_EQ(empty.href(), ":");
    EXPECT_EQ(empty.scheme(), "");
    EXPECT_EQ(empty.pathname(), "");
    EXPECT_FALSE(empty.has_host());
    EXPECT_EQ(empty.query(), std::nullopt);
    EXPECT_EQ(empty.origin(), "null");

    // Without a host, a path starting with an empty segment is written behind "/."
    // so that it does not read back as an authority; the path itself has no dot.
    auto hostless = Url::parse("web+demo:/.//not-a-host/x").value();
    EXPECT_EQ(hostless.href(), "web+demo:/.//not-a-host/x");
    EXPECT_EQ(hostless.pathname(), "//not-a-host/x");
    EXPECT_FALSE(hostless.has_host());
    EXPECT_EQ(Url::parse(hostless.href()).value(), hostless);
}

TEST(UrlApi, InvalidUtf8ReadsAsReplacementCharacter) {
    const auto url = Url::parse("https://example.com/a\xFF\xC3?\xE2\x82#\xED\xA0\x80");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->search(), "?%EF%BF%BD");
    EXPECT_EQ(url->hash(), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(Url::parse("https://exa\xFFmple.com/"));
}

TEST(UrlApi, Utf8PercentEncodingData) {
    std::ifstream in(std::string(ZV_TEST_DATA) + "/percent-encoding.json");
    ASSERT_TRUE(in.good());
    const auto cases = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& test : cases) {
        if (test.is_string()) continue;
        const std::string input = test["input"];
        const std::string expected = test["output"]["utf-8"];
        const auto url = Url::parse("?" + input, "https://doesnotmatter.invalid/");
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->search(), "?" + expected) << input;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Inputs of a megabyte must come back (parsed or refused) rather than hang; a
// quadratic step would take minutes here.
TEST(UrlApi, MegabyteInputsFinish) {
    const std::size_t mb = 1 << 20;
    {
        const auto url = Url::parse("https://a.example/" + std::string(mb, 'x'));
        ASSERT_TRUE(url);
        EXPECT_EQ(url->pathname().size(), mb + 1);
    }
    {
        const auto url = Url::parse("https://a.example/" + std::string(mb, '%'));
        ASSERT_TRUE(url);
        EXPECT_EQ(url->pathname().size(), mb + 1);
    }
    {
        const auto url = Url::parse("https://a.example/" + std::string(mb, '.'));
        ASSERT_TRUE(url);
    }
    {
        std::string deep = "https://a.example/";
        for (std::size_t i = 0; i < mb / 8; ++i) deep += "s/";
        for (std::size_t i = 0; i < mb / 6; ++i) deep += "../";
        for (std::size_t i = 0; i < mb / 12; ++i) deep += "%2e%2E/./";
        const auto url = Url::parse(deep);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->pathname(), "/");
    }
    {
        const auto url = Url::parse("https://" + std::string(mb, 'a') + ".example/");
        ASSERT_TRUE(url);
        EXPECT_EQ(url->hostname().size(), mb + 8);
    }
    {
        std::string wide = "https://";
        for (std::size_t i = 0; i < mb / 2; ++i) wide += "\xC3\xBC";
        (void)Url::parse(wide);  // too long for Punycode; either result is fine
    }
    {
        std::string wide = "https://";
        for (std::size_t i = 0; i < mb / 3; ++i) {
            const unsigned cp = 0x4E00 + unsigned(i % 0x5000);
            wide += char(0xE0 | (cp >> 12));
            wide += char(0x80 | ((cp >> 6) & 0x3F));
            wide += char(0x80 | (cp & 0x3F));
            if (i % 50 == 49) wide += '.';
        }
        (void)Url::parse(wide + "/");
    }
    EXPECT_FALSE(Url::parse("https://" + std::string(mb, '@') + "/"));
    EXPECT_TRUE(Url::parse("https://" + std::string(mb, ':') + "@a.example/"));
    EXPECT_FALSE(Url::parse("https://a.example:" + std::string(mb, '9') + "/"));
    EXPECT_FALSE(Url::parse("https://[" + std::string(mb, ':') + "]/"));
    EXPECT_FALSE(Url::parse("https://" + std::string(mb, '1') + "/"));
    EXPECT_FALSE(Url::parse(std::string(mb, 'a')));
    EXPECT_FALSE(Url::parse(std::string(mb, ' ')));
    EXPECT_TRUE(Url::parse("foo:" + std::string(mb, ' ') + "?q"));
    EXPECT_TRUE(
        Url::parse("https://a.example/?" + std::string(mb, '\'') + "#" + std::string(mb, '`')));
    EXPECT_TRUE(Url::parse(std::string(mb, '\t') + "https://a.example/" + std::string(mb, '\n')));
    EXPECT_TRUE(Url::parse("file:///" + std::string(mb, '/') + "c|/x"));
    const auto blob = Url::parse("blob:https://a.example/" + std::string(mb, 'b'));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->origin(), "https://a.example");
}

}  // namespace
}  // namespace zv::url
