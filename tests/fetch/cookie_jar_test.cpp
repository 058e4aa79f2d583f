/*
 * Pins down how Set-Cookie text becomes a parsed cookie, how a CookieJar decides whether to store
 * it, and which cookies go back out in a Cookie header. The early tests cover the free functions
 * for dates, parsing, serialising and domain and path matching; the later ones drive a jar through
 * store, cookie_header, prune, to_json and from_json. Time reaches the jar as an argument, so the
 * tests move the clock by adding to kNow. Storage order matters throughout: cookies() is read by
 * index, and both eviction and header order depend on it.
 */
#include "fetch/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zv::fetch {
namespace {

using namespace std::chrono;

// A fixed instant, 08:00:00 UTC on 13 December 2026, so no result depends on the day the tests
// run. The file format tests spell out times derived from it, such as 09:00:00Z for Max-Age=3600,
// and must change along with it.
const CookieTime kNow = sys_days{year{2026} / December / 13} + hours{8};

// Pass only URLs that parse: EXPECT_TRUE records a failure with the text but carries on to the
// dereference, because ASSERT cannot be used in a function that returns a value.
url::Url U(std::string_view text) {
    auto u = url::Url::parse(text);
    EXPECT_TRUE(u.has_value()) << text;
    return *u;
}

TEST(CookieDate, ReadsTheShapesServersWrite) {
    // Six spellings of one instant. The two-digit 94 has to become 1994, a one-digit hour or day
    // is enough, and the last spelling puts the time first and the month name in full capitals, so
    // neither field order nor letter case may matter.
    const CookieTime expected =
        sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37};
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "6 nov 1994 8:49:37",
                             "Nov-06-1994 08:49:37", "08:49:37 1994 NOVEMBER 06"}) {
        auto t = parse_cookie_date(text);
        ASSERT_TRUE(t.has_value()) << text;
        EXPECT_EQ(*t, expected) << text;
    }
    // The two-digit year turns between 69 and 70: 70 means 1970, which makes this date the epoch
    // and so equal to a default CookieTime, while 69 means 2069.
    EXPECT_EQ(parse_cookie_date("Thu, 01 Jan 70 00:00:00 GMT"), CookieTime{});
    EXPECT_EQ(parse_cookie_date("Thu, 01 Jan 69 00:00:00 GMT"),
              CookieTime{sys_days{year{2069} / January / 1}});
}

TEST(CookieDate, RefusesImpossibleDates) {
    // The entries fail for different reasons: no text, no time, a day the month lacks, a year too
    // early, hour 24, minute 60, day 32, an unknown month and a five-digit year. 31 February
    // passes a plain 1 to 31 check, so the date has to be tested against the calendar as a whole.
    for (const char* text : {"", "Sun, 06 Nov 1994", "31 Feb 2020 00:00:00", "06 Nov 1600 00:00:00",
                             "06 Nov 1994 24:00:00", "06 Nov 1994 08:60:00", "32 Nov 1994 08:00:00",
                             "06 Foo 1994 08:00:00", "06 Nov 12345 08:00:00"}) {
        EXPECT_FALSE(parse_cookie_date(text).has_value()) << text;
    }
}

TEST(CookieDate, FormatsAndReadsBack) {
    const CookieTime t = sys_days{year{2027} / March / 4} + hours{5} + minutes{6} + seconds{7};
    EXPECT_EQ(format_http_date(t), "Thu, 04 Mar 2027 05:06:07 GMT");
    EXPECT_EQ(format_utc_timestamp(t), "2027-03-04T05:06:07Z");
    // The timestamp form is the one the cookie file uses for expiries, so it has to read back to
    // the same second.
    EXPECT_EQ(parse_utc_timestamp("2027-03-04T05:06:07Z"), t);
    EXPECT_EQ(parse_cookie_date(format_http_date(t)), t);
    // These are near misses of the one accepted shape: no Z, 30 February, a space for the T, hour
    // 25, and a plus sign where a year digit belongs. The last has the right length and would pass
    // a number reader that takes signs.
    for (const char* bad : {"2027-03-04T05:06:07", "2027-02-30T00:00:00Z", "2027-03-04 05:06:07Z",
                            "2027-03-04T25:06:07Z", "+027-03-04T05:06:07Z"})
        EXPECT_FALSE(parse_utc_timestamp(bad).has_value()) << bad;
    // A plain addition would overflow the signed count of seconds, which is undefined behaviour.
    // The sum has to stop at the latest representable time, so a huge Max-Age means a far expiry
    // and not one in the past.
    EXPECT_EQ(add_seconds_clamped(kNow, std::numeric_limits<std::int64_t>::max()),
              latest_cookie_time());
}

TEST(SetCookie, ReadsAttributesWithoutRegardToCase) {
    auto c = parse_set_cookie(
        " sid = abc=def ; path=/app; DOMAIN=.Example.COM; secure; httponly; SameSite=lax; "
        "max-age=60; expires=Wed, 21 Oct 2026 07:28:00 GMT; Partitioned; Unknown=1");
    ASSERT_TRUE(c.has_value()) << c.error().message;
    EXPECT_EQ(c->name, "sid");
    // Only the first equals sign separates name from value, so the second one stays in the value.
    // The blanks around both parts are trimmed.
    EXPECT_EQ(c->value, "abc=def");
    EXPECT_EQ(c->path, "/app");
    // The leading dot is dropped and the host lowered here, in the parser, so domain comparisons
    // in the jar can work on plain lower-case names.
    EXPECT_EQ(c->domain, "example.com");
    EXPECT_TRUE(c->secure);
    EXPECT_TRUE(c->http_only);
    EXPECT_TRUE(c->partitioned);
    // The value is stored in one canonical spelling whatever case the server used, which keeps the
    // serialised form stable.
    EXPECT_EQ(c->same_site, "Lax");
    EXPECT_EQ(c->max_age, 60);
    EXPECT_TRUE(c->expires.has_value());
}

TEST(SetCookie, IgnoresAttributesItCannotUse) {
    // A bad attribute costs only itself, not the cookie. 12x shows that a number with trailing
    // characters is rejected whole and not read as 12.
    auto c = parse_set_cookie(
        "a=b; Path=relative; Domain=; Max-Age=12x; SameSite=sometimes; "
        "Expires=never");
    ASSERT_TRUE(c.has_value());
    EXPECT_FALSE(c->path || c->domain || c->max_age || c->same_site || c->expires);
    // The last Path wins, even when it is invalid.
    EXPECT_FALSE(parse_set_cookie("a=b; Path=/x; Path=y")->path.has_value());
    // A negative Max-Age is a valid number and is kept as it stands, unlike 12x above.
    EXPECT_EQ(parse_set_cookie("a=b; Max-Age=-5")->max_age, -5);
}

TEST(SetCookie, RefusesUnusableCookies) {
    // The first three have no equals sign or a name that is empty once trimmed. The next three
    // carry control octets; letting CR LF through would allow one cookie to smuggle in another
    // header line. The last three are not valid UTF-8: a lone 0xe9, a lead octet with nothing
    // after it, and an overlong two-octet form of the slash.
    for (std::string_view text :
         {std::string_view("novalue"), std::string_view("=value"), std::string_view(" =v; Path=/"),
          std::string_view("a=b\r\nX-Injected: 1"), std::string_view("a=\x01"),
          std::string_view("a=\x7f"), std::string_view("a=caf\xe9"), std::string_view("a=\xc3"),
          std::string_view("\xc0\xaf=1")}) {
        EXPECT_FALSE(parse_set_cookie(text).has_value()) << text;
    }
    // The two sides of the size limit: name and value together come to 4097 octets here and are
    // refused, and to 4096 on the next line and are accepted.
    EXPECT_FALSE(parse_set_cookie("a=" + std::string(4096, 'x')).has_value());
    EXPECT_TRUE(parse_set_cookie("a=" + std::string(4095, 'x')).has_value());
}

TEST(SetCookie, TakesOctetsBeyondAscii) {
    struct Case {
        std::string_view text, name, value;
    };
    // Sequences of two, three and four octets, in the name as well as the value. The tab at the
    // end of the last case must be trimmed without touching the octets before it.
    for (const Case& c : {Case{"a=caf\xc3\xa9", "a", "caf\xc3\xa9"},
                          Case{"\xe6\x98\xa5=\xe5\xae\xb6; Path=/", "\xe6\x98\xa5", "\xe5\xae\xb6"},
                          Case{"k=\xf0\x9f\x8d\xaa\t", "k", "\xf0\x9f\x8d\xaa"}}) {
        auto parsed = parse_set_cookie(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->value, c.value);
    }
}

TEST(SetCookie, AnEmptyDomainLeavesAnEarlierOneInForce) {
    struct Case {
        std::string_view text;
        std::optional<std::string> domain;
    };
    // An empty Domain is skipped as if it were not there, so the order of the first two cases
    // makes no difference. A lone dot does count as a Domain but names nothing, so it wipes out
    // the earlier one. Otherwise the last Domain wins.
    for (const Case& c :
         {Case{"a=b; domain=foo.example.org; domain=", "foo.example.org"},
          Case{"a=b; domain=; domain=foo.example.org", "foo.example.org"},
          Case{"a=b; domain=", std::nullopt},
          Case{"a=b; domain=foo.example.org; domain=.", std::nullopt},
          Case{"a=b; domain=foo.example.org; domain=bar.example.org", "bar.example.org"}}) {
        auto parsed = parse_set_cookie(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->domain, c.domain) << c.text;
    }
}

TEST(CookieJar, KeepsAndSendsUtf8CookiesThroughItsFile) {
    CookieJar jar;
    const auto url = U("https://app.example.com/");
    // The name has one three-octet character and the value ends in a two-octet one, so the jar,
    // the header and the JSON text all have to pass such octets through unchanged.
    ASSERT_TRUE(jar.store(url, "\xe6\x98\xa5=caf\xc3\xa9; Max-Age=600", kNow));
    EXPECT_EQ(jar.cookie_header(url, kNow), "\xe6\x98\xa5=caf\xc3\xa9");
    auto back = CookieJar::from_json(jar.to_json().dump());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // Whole records are compared, so the expiry worked out from Max-Age, 08:10:00, has to survive
    // the trip through the text too.
    EXPECT_EQ(back->cookies(), jar.cookies());
}

TEST(SetCookie, SerialisesInTheFixedAttributeOrder) {
    // The attributes arrive in another order than the one expected back, so copying the input
    // would fail. The jar writes raw_cookie in this same order, which makes the order part of the
    // file format.
    auto c = parse_set_cookie(
        "id=42; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Max-Age=3600; Domain=Example.com; "
        "Path=/docs; Secure; Partitioned; SameSite=strict; HttpOnly");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(serialize_set_cookie(*c),
              "id=42; HttpOnly; SameSite=Strict; Partitioned; Secure; Path=/docs; "
              "Domain=example.com; Max-Age=3600; Expires=Wed, 21 Oct 2026 07:28:00 GMT");
    // Attributes that were not set leave no trace, not even a trailing semicolon.
    EXPECT_EQ(serialize_set_cookie(*parse_set_cookie("plain=1")), "plain=1");
}

TEST(CookieMatching, DomainAndPath) {
    EXPECT_TRUE(domain_matches("example.com", "example.com"));
    EXPECT_TRUE(domain_matches("www.example.com", "example.com"));
    // A suffix counts only when it starts right after a dot; comparing the endings alone would
    // hand example.com cookies to badexample.com.
    EXPECT_FALSE(domain_matches("badexample.com", "example.com"));
    EXPECT_FALSE(domain_matches("example.com", "www.example.com"));
    // As text this would match, since a dot precedes 2.3.4. It is refused because the host is an
    // IP address, which has no parent domains and matches only itself.
    EXPECT_FALSE(domain_matches("1.2.3.4", "2.3.4"));

    EXPECT_TRUE(path_matches("/", "/"));
    EXPECT_TRUE(path_matches("/docs/a", "/docs"));
    EXPECT_TRUE(path_matches("/docs/a", "/docs/"));
    // A cookie path matches as a prefix only up to a slash: /docs covers /docs/a but not /docsx.
    EXPECT_FALSE(path_matches("/docsx", "/docs"));
    EXPECT_FALSE(path_matches("/", "/docs"));

    EXPECT_EQ(default_cookie_path(U("https://a.test")), "/");
    EXPECT_EQ(default_cookie_path(U("https://a.test/file")), "/");
    // The default path is the URL path up to its last slash, without that slash. The slash inside
    // the query must not be taken for the last one, or the result would be wrong.
    EXPECT_EQ(default_cookie_path(U("https://a.test/dir/file?q=/x")), "/dir");
    // A trailing slash is the last slash, so the whole /dir/sub remains.
    EXPECT_EQ(default_cookie_path(U("https://a.test/dir/sub/")), "/dir/sub");
}

TEST(CookieJar, DomainRules) {
    struct Case {
        const char* url;
        const char* set_cookie;
        bool stored;
        CookieDomain domain;
    };
    using K = CookieDomain::Kind;
    // A cookie without a usable Domain is tied to the exact host; one with a Domain covers that
    // name and the hosts below it, and the name must be the host or a parent of it. Only one
    // leading dot is forgiven, so two dots or a dot and a blank fail. For an IP address a shorter
    // tail such as 0.0.1 is refused, and a file URL has no host to tie a cookie to.
    const Case cases[] = {
        {"https://www.example.com/", "a=1", true, {K::HostOnly, "www.example.com"}},
        {"https://www.example.com/", "a=1; Domain=example.com", true, {K::Suffix, "example.com"}},
        {"https://www.example.com/", "a=1; Domain=.EXAMPLE.com", true, {K::Suffix, "example.com"}},
        {"https://www.example.com/", "a=1; Domain=other.com", false, {}},
        {"https://www.example.com/", "a=1; Domain=..example.com", false, {}},
        {"https://www.example.com/", "a=1; Domain=. example.com", false, {}},
        {"https://www.example.com/", "a=1; Domain=.", true, {K::HostOnly, "www.example.com"}},
        // An empty Domain is ignored; a lone "." names no domain.
        {"https://www.example.com/",
         "a=1; Domain=example.com; Domain=",
         true,
         {K::Suffix, "example.com"}},
        {"https://www.example.com/",
         "a=1; Domain=example.com; Domain=.",
         true,
         {K::HostOnly, "www.example.com"}},
        {"https://www.example.com/", "a=1; Domain=sub.www.example.com", false, {}},
        // Public suffixes: never for everyone under them.
        {"https://www.example.com/", "a=1; Domain=com", false, {}},
        {"https://shop.example.co.uk/", "a=1; Domain=co.uk", false, {}},
        {"https://someone.github.io/", "a=1; Domain=github.io", false, {}},
        // ...but a host that is itself a public suffix may set a host-only cookie.
        {"https://github.io/", "a=1; Domain=github.io", true, {K::HostOnly, "github.io"}},
        {"http://127.0.0.1:8080/", "a=1", true, {K::HostOnly, "127.0.0.1"}},
        {"http://127.0.0.1/", "a=1; Domain=0.0.1", false, {}},
        {"file:///tmp/x", "a=1", false, {}},
        {"https://www.example.com/", "broken", false, {}},
    };
    for (const auto& c : cases) {
        // A new jar for each case keeps index 0 the cookie of that case, with nothing replaced or
        // left over from the one before.
        CookieJar jar;
        EXPECT_EQ(jar.store(U(c.url), c.set_cookie, kNow), c.stored)
            << c.url << " " << c.set_cookie;
        if (c.stored) {
            ASSERT_EQ(jar.cookies().size(), 1u);
            EXPECT_EQ(jar.cookies()[0].domain, c.domain) << c.url << " " << c.set_cookie;
        } else {
            EXPECT_TRUE(jar.cookies().empty());
        }
    }
}

// Expiry is exclusive: a cookie with Max-Age=10 is already gone at exactly kNow plus ten seconds.
TEST(CookieJar, CookieHeaderPicksMatchingCookiesInOrder) {
    CookieJar jar;
    const auto from = U("https://www.example.com/docs/page");
    ASSERT_TRUE(jar.store(from, "host=1", kNow));  // host-only, path /docs
    ASSERT_TRUE(jar.store(from, "wide=2; Domain=example.com; Path=/", kNow));
    ASSERT_TRUE(jar.store(from, "deep=3; Path=/docs/page", kNow));
    ASSERT_TRUE(jar.store(from, "sec=4; Secure; Path=/", kNow));
    ASSERT_TRUE(jar.store(from, "gone=5; Max-Age=10; Path=/", kNow));

    // Longest path first, then creation order.
    EXPECT_EQ(jar.cookie_header(U("https://www.example.com/docs/page"), kNow),
              "deep=3; host=1; wide=2; sec=4; gone=5");
    // Over plain http the Secure cookie is held back, and /docs/page does not cover /docs/x, so
    // deep is out as well.
    EXPECT_EQ(jar.cookie_header(U("http://www.example.com/docs/x"), kNow),
              "host=1; wide=2; gone=5");
    EXPECT_EQ(jar.cookie_header(U("https://api.example.com/docs/x"), kNow), "wide=2");
    EXPECT_EQ(jar.cookie_header(U("https://example.com/"), kNow), "wide=2");
    EXPECT_EQ(jar.cookie_header(U("https://other.com/"), kNow), "");
    // Ten seconds later the Max-Age cookie has expired; it stays in the jar.
    EXPECT_EQ(jar.cookie_header(U("https://www.example.com/"), kNow + seconds{10}),
              "wide=2; sec=4");
    // Building a header only filters; it removes nothing. Removal is left to prune and to the
    // store calls.
    EXPECT_EQ(jar.cookies().size(), 5u);
}

TEST(CookieJar, ExpiryMaxAgeWinsOverExpires) {
    CookieJar jar;
    const auto from = U("https://a.test/");
    ASSERT_TRUE(jar.store(from, "a=1; Max-Age=60; Expires=Thu, 01 Jan 2099 00:00:00 GMT", kNow));
    // Had Expires been used, the cookie would last until 2099. Max-Age decides whenever both are
    // present, giving 08:01:00.
    EXPECT_EQ(jar.cookies()[0].expires, kNow + seconds{60});
    ASSERT_TRUE(jar.store(from, "b=1; Expires=Thu, 01 Jan 2099 00:00:00 GMT", kNow));
    EXPECT_EQ(jar.cookies()[1].expires, CookieTime{sys_days{year{2099} / January / 1}});
    ASSERT_TRUE(jar.store(from, "c=1", kNow));
    // With neither attribute there is no expiry, which the file format writes as SessionEnd.
    EXPECT_FALSE(jar.cookies()[2].expires.has_value());
}

TEST(CookieJar, ReplacesByNameDomainAndPathAndDeletesWithExpiredCookies) {
    CookieJar jar;
    const auto from = U("https://www.example.com/");
    jar.store(from, "a=1", kNow);
    jar.store(from, "b=1", kNow);
    jar.store(from, "a=2", kNow);               // replaces, keeps its place
    jar.store(from, "a=3; Path=/other", kNow);  // another path: a new cookie
    ASSERT_EQ(jar.cookies().size(), 3u);
    // The replacement took over slot 0 instead of going to the end. That place decides the order
    // in the header below, where a still comes before b.
    EXPECT_EQ(jar.cookies()[0].cookie.value, "2");
    EXPECT_EQ(jar.cookie_header(from, kNow), "a=2; b=1");

    // A server deletes a cookie by setting it again already expired. The call reports success
    // although nothing is added, so true means the cookie was accepted, not that the jar holds it.
    EXPECT_TRUE(jar.store(from, "a=; Max-Age=0", kNow));
    EXPECT_TRUE(jar.store(from, "b=; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow));
    ASSERT_EQ(jar.cookies().size(), 1u);
    // Name, domain and path together identify a cookie. The deletion used the default path, so the
    // cookie of the same name under /other stays.
    EXPECT_EQ(jar.cookies()[0].path, "/other");
}

TEST(CookieJar, WritesTheFileRecordFormat) {
    CookieJar jar;
    const auto from = U("https://www.example.com/dir/page");
    jar.store(from, "sid=xyz; Path=/; Domain=example.com; HttpOnly; Secure; Max-Age=3600", kNow);
    jar.store(from, "pref=dark; SameSite=Lax", kNow);
    // raw_cookie is the cookie serialised anew, not the text received. The flag beside the path is
    // true when a Path attribute supplied it and false when it was derived from the URL, here /dir
    // from /dir/page. The expiry is absolute: 08:00 plus 3600 seconds is 09:00. The text is
    // compared exactly, so key order counts.
    EXPECT_EQ(
        jar.to_json().dump(),
        R"([{"raw_cookie":"sid=xyz; HttpOnly; Secure; Path=/; Domain=example.com; Max-Age=3600",)"
        R"("path":["/",true],"domain":{"Suffix":"example.com"},"expires":{"AtUtc":"2026-12-13T09:00:00Z"}},)"
        R"({"raw_cookie":"pref=dark; SameSite=Lax","path":["/dir",false],)"
        R"("domain":{"HostOnly":"www.example.com"},"expires":"SessionEnd"}])");
}

TEST(CookieJar, ReadsTheFileRecordFormatBack) {
    const std::string text =
        R"([{"raw_cookie":"sid=xyz; HttpOnly; Secure; Path=/; Domain=example.com; Max-Age=3600",)"
        R"("path":["/",true],"domain":{"Suffix":"example.com"},"expires":{"AtUtc":"2026-12-13T09:00:00Z"}},)"
        R"({"raw_cookie":"pref=dark","path":["/dir",false],"domain":{"HostOnly":"www.example.com"},"expires":"SessionEnd"},)"
        R"({"raw_cookie":"odd=1","path":["/",false],"domain":"NotPresent","expires":"SessionEnd"},)"
        R"({"raw_cookie":"odd=2","path":["/",false],"domain":"Empty","expires":"SessionEnd"}])";
    auto jar = CookieJar::from_json(text);
    ASSERT_TRUE(jar.has_value()) << jar.error().message;
    // Records no Set-Cookie could have made are dropped, the rest kept as written.
    ASSERT_EQ(jar->cookies().size(), 2u);
    // Dropped records are counted and do not make the load fail, so a caller can tell that
    // something was left out.
    EXPECT_EQ(jar->dropped_at_load(), 2u);
    auto kept = nlohmann::ordered_json::parse(text);
    // Index 3 goes first: erasing index 2 would move the last record down and leave nothing at 3.
    // The ordered JSON type keeps the keys as written, which the text comparison needs.
    kept.erase(3);
    kept.erase(2);
    EXPECT_EQ(jar->to_json().dump(), kept.dump());
    // The expiry comes from the record, not from Max-Age counted again.
    EXPECT_EQ(jar->cookie_header(U("https://www.example.com/dir/x"), kNow + minutes{59}),
              "pref=dark; sid=xyz");
    // Sixty minutes after kNow is 09:00:00, the recorded instant itself, and the cookie is no
    // longer sent.
    EXPECT_EQ(jar->cookie_header(U("https://www.example.com/dir/x"), kNow + minutes{60}),
              "pref=dark");
}

// Builds the text of one file record that ends with the session. Nothing is escaped, so raw and
// path must hold no quotes or backslashes. The domain goes in as ready JSON, so a case can pass an
// object or a bare quoted word.
std::string record(const std::string& raw, const std::string& domain_json,
                   const std::string& path = "/") {
    return R"({"raw_cookie":")" + raw + R"(","path":[")" + path + R"(",false],"domain":)" +
           domain_json + R"(,"expires":"SessionEnd"})";
}

TEST(CookieJar, LoadedRecordsAreCheckedAsIfJustSet) {
    struct Case {
        std::string record;
        bool kept;
    };
    // The file is plain text that could say anything, so each record has to pass the same domain
    // rules as a live Set-Cookie. The domain field must also be what the raw cookie would have
    // produced: Suffix when it has a usable Domain, HostOnly when it has none.
    const Case cases[] = {
        {record("a=1", R"({"HostOnly":"www.example.com"})"), true},
        {record("a=1; Domain=example.com", R"({"Suffix":"example.com"})"), true},
        // A planted domain cookie for a public suffix would reach every site under it.
        {record("a=1; Domain=com", R"({"Suffix":"com"})"), false},
        {record("a=1; Domain=co.uk", R"({"Suffix":"co.uk"})"), false},
        // A public-suffix host may keep a cookie for itself alone.
        {record("a=1; Domain=github.io", R"({"HostOnly":"github.io"})"), true},
        // Host-only versus domain must agree with the raw cookie.
        {record("a=1", R"({"Suffix":"example.com"})"), false},
        {record("a=1; Domain=example.com", R"({"HostOnly":"example.com"})"), false},
        {record("a=1; Domain=other.com", R"({"Suffix":"example.com"})"), false},
        {record("a=1", R"({"HostOnly":"exa mple.com"})"), false},
        {record("a=1", R"({"HostOnly":"www.example.com"})", "relative"), false},
        {record("a=1", R"("NotPresent")"), false},
    };
    for (const auto& c : cases) {
        auto jar = CookieJar::from_json("[" + c.record + "]");
        // A record that breaks these rules is dropped on its own; the load still succeeds with an
        // empty jar.
        ASSERT_TRUE(jar.has_value()) << c.record;
        EXPECT_EQ(jar->cookies().size(), c.kept ? 1u : 0u) << c.record;
    }
}

TEST(CookieJar, CapsPerSiteAndInTotalEvictTheOldest) {
    CookieJar jar;
    // The three hosts share example.com, so their cookies count against one site and not three.
    // Every cookie has the same creation time, so the oldest is decided by the order of storing.
    // Of sixty, c0 to c9 go and fifty stay.
    for (int i = 0; i < 60; ++i)
        jar.store(U("https://h" + std::to_string(i % 3) + ".example.com/"),
                  "c" + std::to_string(i) + "=1; Domain=example.com", kNow);
    ASSERT_EQ(jar.cookies().size(), CookieJar::kMaxCookiesPerSite);
    EXPECT_EQ(jar.cookies().front().cookie.name, "c10");  // c0..c9 gave way
    EXPECT_EQ(jar.cookies().back().cookie.name, "c59");
    jar.store(U("https://other.test/"), "mine=1", kNow);  // another site keeps its own
    EXPECT_EQ(jar.cookies().size(), CookieJar::kMaxCookiesPerSite + 1);

    CookieJar many;
    // Each host is a site of its own with a single cookie, so the per-site cap cannot interfere
    // and only the total is tested. Ten too many push out s0 to s9.
    for (std::size_t i = 0; i < CookieJar::kMaxCookies + 10; ++i)
        many.store(U("https://s" + std::to_string(i) + ".test/"), "x=1", kNow);
    ASSERT_EQ(many.cookies().size(), CookieJar::kMaxCookies);
    EXPECT_EQ(many.cookies().front().domain.value, "s10.test");

    // A file over the caps is cut down the same way as it loads.
    auto reread = CookieJar::from_json(jar.to_json().dump());
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(reread->cookies(), jar.cookies());
}

TEST(CookieJar, PruneRemovesOnlyExpiredCookies) {
    CookieJar jar;
    jar.store(U("https://a.test/"), "short=1; Max-Age=60", kNow);
    jar.store(U("https://a.test/"), "long=1; Max-Age=3600", kNow);
    jar.store(U("https://a.test/"), "session=1", kNow);
    // One minute after kNow is exactly when short expires, and that is enough to remove it. The
    // return value is the number removed; a session cookie has no expiry and stays.
    EXPECT_EQ(jar.prune(kNow + minutes{1}), 1u);
    ASSERT_EQ(jar.cookies().size(), 2u);
    EXPECT_EQ(jar.cookies().front().cookie.name, "long");
}

TEST(CookieJar, RefusesFilesItCannotRead) {
    const std::string good_record =
        R"({"raw_cookie":"a=1","path":["/",false],"domain":{"HostOnly":"a.test"},"expires":"SessionEnd"})";
    // The good record is accepted first, so that the refusals below can only come from what each
    // bad text changes.
    EXPECT_TRUE(CookieJar::from_json("[]").has_value());
    EXPECT_TRUE(CookieJar::from_json("[" + good_record + "]").has_value());
    for (
        std::string bad : {
            // A fault in the shape refuses the whole file: no array, an item that is no record, a
            // missing bracket, a path without its flag, an unknown domain kind or expiry. So does
            // a raw cookie that does not parse. A well-formed record that merely breaks the domain
            // rules is dropped instead.
            std::string(""),
            std::string("{}"),
            std::string("[1]"),
            std::string("[{\"a\":1}]"),
            std::string("[") + good_record,  // truncated
            std::string(
                R"([{"raw_cookie":"nope","path":["/",false],"domain":"Empty","expires":"SessionEnd"}])"),
            std::string(
                R"([{"raw_cookie":"a=1","path":"/","domain":"Empty","expires":"SessionEnd"}])"),
            std::string(
                R"([{"raw_cookie":"a=1","path":["/",false],"domain":{"Other":"x"},"expires":"SessionEnd"}])"),
            std::string(
                R"([{"raw_cookie":"a=1","path":["/",false],"domain":"Empty","expires":{"AtUtc":"soon"}}])"),
            std::string(
                R"([{"raw_cookie":"a=1","path":["/",false],"domain":"Empty","expires":"Never"}])"),
        }) {
        EXPECT_FALSE(CookieJar::from_json(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zv::fetch
