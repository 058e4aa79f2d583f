// Addresses of the everyday shape ("https://host:port/path?query#fragment" in ASCII)
// are built component by component instead of byte by byte through the state machine.
// A tab anywhere inside an input is dropped before parsing but keeps the input off
// that shortcut, so parsing each input with and without a tab must give the very same
// record: the cases sit on every edge of the shortcut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"
#include "url_components.hpp"

namespace zv::url {
namespace {

std::string with_tab(std::string_view input) {
    std::string out(input.substr(0, 1));
    out += '\t';
    out += input.substr(1);
    return out;
}

using zv::url::test_support::components;

void expect_same_as_state_machine(std::string_view input, const Url* base = nullptr) {
    const auto fast = Url::parse(input, base);
    const auto general = Url::parse(with_tab(input), base);
    ASSERT_EQ(fast.has_value(), general.has_value())
        << input << ": " << (fast ? fast->href() : fast.error().message) << " vs "
        << (general ? general->href() : general.error().message);
    if (!fast) {
        EXPECT_EQ(fast.error().message, general.error().message) << input;
        return;
    }
    EXPECT_EQ(components(*fast), components(*general)) << input;
    EXPECT_TRUE(*fast == *general) << input;
}

TEST(UrlFastPath, AgreesWithTheStateMachine) {
    const char* const inputs[] = {
        // schemes: the five with an authority, in any case, and near misses
        "http://example.com/",
        "HTTPS://Example.COM/",
        "Ws://a/",
        "wss://a/",
        "ftp://a/",
        "ftp://a:21/",
        "httpx://a/",
        "htt://a/",
        "file://a/",
        "https:/a/",
        "https:a/",
        "https:///a/",
        "https:\\\\a/",
        "https://\\a/",
        "https:",
        "https:/",
        "https://",
        // authorities, with every shape of credentials
        "https://u@a/",
        "https://u:@a/",
        "https://:p@a/",
        "https://:@a/",
        "https://@a/",
        "https://u:p:q@b@a:8080/",
        "https://a:443/",
        "https://a:0443/",
        "https://a:/",
        "https://a.example",
        "https://a.example?q",
        "https://a.example#f",
        "https://a.example\\x",
        "https://user@a/",
        "https://u:p@a/",
        "https://@a/",
        "https://a@/",
        "https://:@a/",
        "https://a:b:c@d/",
        "https://a@b@c/",
        "https://a b@c/",
        "https://u:p@[::1]:99/",
        "https://u@:1/",
        "https://?q",
        "https://#f",
        "https://@",
        "https://a%40b:c%3A@d/",
        "https://A.Example.COM./",
        "https://a..b/",
        "https://exa mple/",
        "https://a<b/",
        "https://a%41/",
        "https://a%zz/",
        "https://%2e/",
        "https://xn--nxasmq6b/",
        "https://a^b/",
        "https://a|b/",
        "https://a_b-c/",
        // ports
        "http://a:80/",
        "http://a:080/",
        "http://a:443/",
        "https://a:443/",
        "https://a:0/",
        "https://a:65535/",
        "https://a:65536/",
        "https://a:99999999/",
        "https://a:/",
        "https://a:8x/",
        "https://a:-1/",
        "https://a::1/",
        "ws://a:80",
        "wss://a:443?x",
        // IPv4 and IPv6 hosts
        "http://192.168.0.1/",
        "http://0x7f.1/",
        "http://1.2.3.256/",
        "http://1.2.3.4.5/",
        "http://09.1/",
        "http://a.1/",
        "http://[::1]/",
        "http://[::1]:8080/x",
        "http://[::1]x/",
        "http://[::1/",
        "http://::1]/",
        "http://a[b]/",
        // a bracket in a domain, where it would move the end of the host
        "http://a[b:80/",
        "http://a]b:80/",
        "http://a[b]c:80/",
        "http://a[:80]/",
        "https://a%5Bb/",
        "https://\xc3\xbc[x/",
        "http://[]/",
        "http://[::ffff:1.2.3.4]/",
        "http://[1:2:3:4:5:6:7:8]:0/",
        "http://[::1]:/",
        "http://[::1]:443/",
        // paths: dot segments in every spelling, and bytes to escape
        "https://a/.",
        "https://a/..",
        "https://a/./b",
        "https://a/../b",
        "https://a/b/.",
        "https://a/b/..",
        "https://a/b/..?q",
        "https://a/b/.#f",
        "https://a/b/.x",
        "https://a/b/x.",
        "https://a/b/...",
        "https://a/b/.../c",
        "https://a/%2e/b",
        "https://a/%2E%2e/b",
        "https://a/.%2e/b",
        "https://a/%2e./b",
        "https://a/b%2e",
        "https://a/%2",
        "https://a/%",
        "https://a/%2f",
        "https://a/b\\c",
        "https://a/b c",
        "https://a/\"<>`{}^|",
        "https://a/'!$&()*+,;=:@~",
        "https://a/b//c",
        "https://a//",
        "https://a/%zz",
        "https://a/.hidden/file.tar.gz",
        "https://a/b/c/../../../../d",
        "https://a/b/%2E%2E",
        "https://a/b c/../d e/./f`",
        "https://a/./",
        "https://a/b/..%2f/c",
        "https://a/.../../x",
        "https://a/%2e%2e%2e/x",
        "https://a/b/./../c/.?q",
        "https://a/..//x",
        "https://a/x/%2E.#f",
        // queries and fragments
        "https://a/?",
        "https://a/#",
        "https://a/?#",
        "https://a/?q=1&r='x' y\"<>",
        "https://a/?a#b#c",
        "https://a/?a?b",
        "https://a/#a b`<>\"#",
        "https://a?q#f",
        "https://a/p?q=%zz&r=%41",
        "https://a/p#%zz",
        // UTF-8, well-formed or not, in every component
        "https://b\xC3\xBC"
        "cher.example/\xC3\xA4?\xC3\xB6#\xC3\xBC",
        "https://\xC3\xA4:\xC3\xB6@a/",
        "https://a/\xFF",
        "https://a/?\xC3",
        "https://a/#\xED\xA0\x80",
        "https://b\xFF.c/",
        "https://xn--a\xC3\xA4/",
        "https://\xE2\x80\x8B/",
        "https://\xEF\xBC\x8E/",
        // control bytes that the trimming leaves in place
        "https://a/\x01",
        "https://a/?\x7f",
        "https://a/#\x1f",
        "https://a\x01/",
    };
    for (const char* input : inputs) expect_same_as_state_machine(input);

    // With a base of the same scheme the input still stands on its own.
    const auto base = Url::parse("https://base.example/dir/file?bq#bf");
    ASSERT_TRUE(base);
    for (const char* input : inputs) expect_same_as_state_machine(input, &*base);
}

TEST(UrlFastPath, EverydayAddresses) {
    const struct {
        const char* input;
        const char* href;
    } cases[] = {
        {"HTTPS://App.Zorvane.COM:443/Contacts/42?Tab=Notes#Top",
         "https://app.zorvane.com/Contacts/42?Tab=Notes#Top"},
        {"http://a.example:8080", "http://a.example:8080/"},
        {"https://a.example/reports/Q3 summary.pdf", "https://a.example/reports/Q3%20summary.pdf"},
        {"https://a.example/?q='x'#f g", "https://a.example/?q=%27x%27#f%20g"},
        {"https://[2001:DB8:0:0:8:800:200C:417A]:8443/",
         "https://[2001:db8::8:800:200c:417a]:8443/"},
        {"http://0x7F.1/", "http://127.0.0.1/"},
        {"https://B\xC3\xBC"
         "cher.Example/\xC3\xA4?\xC3\xB6",
         "https://xn--bcher-kva.example/%C3%A4?%C3%B6"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

}  // namespace
}  // namespace zv::url
