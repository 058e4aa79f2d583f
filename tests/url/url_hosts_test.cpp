// Hosts: IPv4 number forms, IPv6 compression and embedded IPv4, IDNA, and the
// rules that turn a domain into an address or a failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace zv::url {
namespace {

struct HostCase {
    const char* input;     // the whole URL
    const char* hostname;  // nullptr: parsing fails
    const char* error = "";
};

void expect_hosts(const std::vector<HostCase>& cases) {
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        if (c.hostname == nullptr) {
            ASSERT_FALSE(url) << c.input << " gave " << url->href();
            if (*c.error != '\0') {
                EXPECT_EQ(url.error().message, c.error) << c.input;
            }
        } else {
            ASSERT_TRUE(url) << c.input << ": " << url.error().message;
            EXPECT_EQ(url->hostname(), c.hostname) << c.input;
            // The serialised host parses back to itself.
            const auto again = Url::parse(url->href());
            ASSERT_TRUE(again) << url->href();
            EXPECT_EQ(again->hostname(), c.hostname) << c.input;
        }
    }
}

TEST(UrlHosts, Ipv4NumberForms) {
    expect_hosts({
        {"http://192.168.0.1/", "192.168.0.1"},
        {"http://0xC0.0xA8.0x0.0x1/", "192.168.0.1"},
        {"http://0300.0250.0.01/", "192.168.0.1"},  // octal
        {"http://3232235521/", "192.168.0.1"},      // one number
        {"http://192.11010305/", "192.168.1.1"},    // two parts: last fills three bytes
        {"http://192.168.257/", "192.168.1.1"},     // three parts: last fills two bytes
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://4294967295/", "255.255.255.255"},
        {"http://0xffffffff/", "255.255.255.255"},
        {"http://1.2.3.4./", "1.2.3.4"},  // one trailing dot is allowed
        {"http://0x/", "0.0.0.0"},        // "0x" alone is zero
        {"http://1.0x/", "1.0.0.0"},
        {"http://00000000000000000001/", "0.0.0.1"},
        {"http://4294967296/", nullptr, "invalid IPv4 address"},
        {"http://0x100000000/", nullptr, "invalid IPv4 address"},
        {"http://99999999999999999999999999999/", nullptr, "invalid IPv4 address"},
        {"http://256.0.0.1/", nullptr, "invalid IPv4 address"},
        {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
        {"http://1.2.65536/", nullptr, "invalid IPv4 address"},
        {"http://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
        {"http://1.2.3.4../", "1.2.3.4.."},                  // the last label is empty: a domain
        {"http://09.1/", nullptr, "invalid IPv4 address"},   // 9 is not an octal digit
        {"http://foo.1/", nullptr, "invalid IPv4 address"},  // ends in a number
        {"http://foo.0x1f./", nullptr, "invalid IPv4 address"},
        // Not a number in the last label: an ordinary domain.
        {"http://1.foo/", "1.foo"},
        {"http://foo.0x1g/", "foo.0x1g"},
        {"http://1.2.3.08a/", "1.2.3.08a"},
        // Non-special URLs keep numeric hosts as opaque text.
        {"foo://0x7f.1/", "0x7f.1"},
    });
}

TEST(UrlHosts, Ipv6ParsingAndSerialisation) {
    expect_hosts({
        {"http://[::]/", "[::]"},
        {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
        {"http://[ABCD:0:0:0:0:0:0:0]/", "[abcd::]"},
        {"http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
        {"http://[1:0:3:4:5:6:7:8]/", "[1:0:3:4:5:6:7:8]"},  // a single zero stays
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},       // the longest run wins
        {"http://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]"},     // the first of equal runs
        {"http://[0001:0002::0db8]/", "[1:2::db8]"},
        {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
        {"http://[::127.0.0.1]/", "[::7f00:1]"},
        {"http://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]"},
        {"foo://[::1]/", "[::1]"},  // brackets are parsed in opaque hosts too
        {"http://[::1/", nullptr, "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
        {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
        {"http://[:1]/", nullptr, "invalid IPv6 address"},
        {"http://[1:]/", nullptr, "invalid IPv6 address"},
        {"http://[12345::]/", nullptr, "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7]/", nullptr, "invalid IPv6 address"},
        {"http://[::1.2.3]/", nullptr, "invalid IPv6 address"},
        {"http://[::1.2.3.4.5]/", nullptr, "invalid IPv6 address"},
        {"http://[::1.2.3.256]/", nullptr, "invalid IPv6 address"},
        {"http://[::01.2.3.4]/", nullptr, "invalid IPv6 address"},  // no leading zeros
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, "invalid IPv6 address"},
        {"http://[::1%25eth0]/", nullptr, "invalid IPv6 address"},  // no zone ids
        {"http://[]/", nullptr, "invalid IPv6 address"},
    });
}

TEST(UrlHosts, DomainsThroughIdna) {
    expect_hosts({
        {"http://EXAMPLE.com/", "example.com"},
        {"http://b\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example"},
        {"http://fa\xC3\x9F.de/", "xn--fa-hia.de"},                // nontransitional: ß stays
        {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "ex.com"},        // fullwidth letters map to ASCII
        {"http://B%C3%BCcher.example/", "xn--bcher-kva.example"},  // decoded before IDNA
        {"http://a..b/", "a..b"},                                  // empty labels are fine
        {"http://-x.\xC3\xBC/", "-x.xn--tda"},                     // so are hyphens
        {"http://xn--pokxncvks/", "xn--pokxncvks"},  // ASCII labels are only lower-cased
        {"http://a_b.example/", "a_b.example"},      // no STD3 rules
        {"http://a\xE2\x80\x8D"
         "b/",
         nullptr, "invalid host"},                       // joiner outside its context
        {"http://a\xD7\x90/", nullptr, "invalid host"},  // mixed-direction label
        {"http://\xC2\xAD/", nullptr, "invalid host"},   // maps to nothing
        {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com/", nullptr, "invalid host"},  // becomes "%41"
        {"http://a%25b/", nullptr, "invalid host"},
        {"http://a<b/", nullptr, "invalid host"},
        {"http://a%00b/", nullptr, "invalid host"},
        {"http://%/", nullptr, "invalid host"},
        {"http://\xEF\xBF\xBF/", nullptr, "invalid host"},  // a noncharacter
        {"http:///", nullptr, "invalid host"},
        {"http://user@/", nullptr, "invalid host"},
    });
}

TEST(UrlHosts, DomainToAsciiStrictness) {
    const std::string long_label(64, 'a');
    EXPECT_EQ(domain_to_ascii("Example.COM").value(), "example.com");
    EXPECT_EQ(domain_to_ascii(long_label + ".com").value(), long_label + ".com");
    EXPECT_FALSE(domain_to_ascii(long_label + ".com", true));
    EXPECT_FALSE(domain_to_ascii("a_b.com", true));  // STD3 rules when strict
    EXPECT_EQ(domain_to_ascii("a_b.com").value(), "a_b.com");
    EXPECT_FALSE(domain_to_ascii(""));
    EXPECT_FALSE(domain_to_ascii("a b"));
}

// Long names are converted in pieces; the Bidi rule still spans the whole name, and
// the result does not depend on where a name is cut.
TEST(UrlHosts, LongNamesKeepTheWholeNameRules) {
    const std::string hebrew = "\xD7\x90";  // U+05D0, right-to-left
    std::string middle;
    std::string middle_ascii;
    for (int i = 0; i < 2000; ++i) {
        middle += "\xC3\xBC.";  // ü
        middle_ascii += "xn--tda.";
    }
    for (const std::string& filler : {std::string(), middle}) {
        const std::string filler_ascii = filler.empty() ? "" : middle_ascii;
        // A label starting with a digit breaks the Bidi rule only in a Bidi name.
        EXPECT_EQ(domain_to_ascii("a." + filler + "1a").value(), "a." + filler_ascii + "1a");
        EXPECT_FALSE(domain_to_ascii(hebrew + "." + filler + "1a"));
        EXPECT_FALSE(domain_to_ascii("1a." + filler + hebrew));
        EXPECT_EQ(domain_to_ascii(hebrew + "." + filler + "b").value(),
                  "xn--4db." + filler_ascii + "b");
        EXPECT_FALSE(domain_to_ascii(filler + "a\xE2\x80\x8D" + "b"));
        EXPECT_EQ(domain_to_ascii("A\xEF\xBC\x8E" + filler + "B.").value(),
                  "a." + filler_ascii + "b.");  // a fullwidth full stop separates labels
    }
}

TEST(UrlHosts, HostOfIgnoresPortAndCredentials) {
    const struct {
        const char* input;
        std::optional<std::string> host;
    } cases[] = {
        {"https://user:pw@App.Example.com:8443/x", "app.example.com"},
        {"https://app.example.com:443/", "app.example.com"},
        {"file:///etc/passwd", ""},
        {"about:blank", std::nullopt},
        {"mailto:someone@example.com", std::nullopt},
        {"data:text/plain,hi", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(host_of(*url), c.host) << c.input;
    }
}

}  // namespace
}  // namespace zv::url
