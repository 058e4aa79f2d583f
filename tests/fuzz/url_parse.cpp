// Fuzz target for the URL parser and its setters. The first byte picks the action:
//   0      parse the rest as an absolute URL
//   1..3   parse the rest against one of three bases
//   4..12  "URL\nVALUE": parse URL, then apply one setter with VALUE
// Whatever the input, nothing may crash, and every URL that comes out must
// serialise to an href that parses back to the very same record, with the
// exceptions the URL standard itself makes (see reparsed_after_protocol). A tab inside the
// input is dropped by the parser but keeps everyday addresses off their shortcut, so
// the input must also parse exactly as it does with a tab after its first byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../url/url_components.hpp"
#include "url/url.hpp"

namespace {

using zv::url::Url;

[[noreturn]] void report(const char* what, const std::string& href) {
    std::fprintf(stderr, "%s: %s\n", what, href.c_str());
    std::abort();
}

using zv::url::test_support::components;

void check_round_trip(const Url& url) {
    const std::string href = url.href();
    const auto again = Url::parse(href);
    if (!again) report("href does not parse", href);
    if (!(*again == url) || components(*again) != components(url)) {
        report("href parses to a different URL", href);
    }
    if (again->href() != href) report("href changes on a second parse", href);
}

// The places where the URL standard does not round-trip: the protocol setter
// makes a special URL a file URL without passing its host and path through the
// file states again, so two things a parse of the href would change stay as
// they were in the record (browsers do the same):
// - a host "localhost" stays ("https://localhost/x" becomes file://localhost/x),
//   while a parse of that href gives file URLs an empty host;
// - a first path segment that is a Windows drive letter written with "|" stays
//   "C|" ("https://h/C|/x" becomes file://h/C|/x), while a parse turns it
//   into "C:" (the path state's drive-letter quirk).
// The href a parse gives for `url`, when `url` is such a URL.
std::optional<std::string> reparsed_after_protocol(const Url& url) {
    if (url.scheme() != "file" || url.has_opaque_path()) return std::nullopt;
    std::string expected = url.href();
    bool differs = false;
    const std::string path = url.pathname();
    const bool drive = path.size() >= 3 && path[0] == '/' &&
                       ((path[1] >= 'A' && path[1] <= 'Z') || (path[1] >= 'a' && path[1] <= 'z')) &&
                       path[2] == '|' && (path.size() == 3 || path[3] == '/');
    if (drive) {
        const std::size_t at = expected.find(path);
        if (at != std::string::npos) {
            expected[at + 2] = ':';
            differs = true;
        }
    }
    constexpr std::string_view localhost_prefix = "file://localhost";
    if (url.hostname() == "localhost" && expected.starts_with(localhost_prefix)) {
        expected.erase(std::string_view("file://").size(), std::string_view("localhost").size());
        differs = true;
    }
    if (!differs) return std::nullopt;
    return expected;
}

// After the protocol setter: the round trip, or where the standard makes an
// exception, the href a parse gives, which must itself round-trip.
void check_round_trip_after_protocol(const Url& url) {
    const auto expected = reparsed_after_protocol(url);
    if (!expected) return check_round_trip(url);
    const auto again = Url::parse(url.href());
    if (!again) report("href does not parse", url.href());
    if (again->href() != *expected) report("the file URL reads otherwise", url.href());
    check_round_trip(*again);
}

void check_same_with_tab(std::string_view input, const zv::Result<Url>& url) {
    if (input.empty()) return;
    std::string tabbed(input.substr(0, 1));
    tabbed += '\t';
    tabbed += input.substr(1);
    const auto again = Url::parse(tabbed);
    if (url.has_value() != again.has_value()) report("a tab changes success", tabbed);
    if (url && (!(*url == *again) || components(*url) != components(*again))) {
        report("a tab changes the record", url->href());
    }
    if (!url && url.error().message != again.error().message) {
        report("a tab changes the error", tabbed);
    }
}

const Url& base(int index) {
    static const Url bases[] = {
        Url::parse("https://user:pw@app.example.com:8443/a/b/c?q=1#f").value(),
        Url::parse("file:///C:/dir/file.txt").value(),
        Url::parse("sc://host/a/b").value(),
    };
    return bases[index];
}

void apply_setter(Url& url, int setter, std::string_view value) {
    switch (setter) {
        case 0:
            (void)url.set_protocol(value);
            break;
        case 1:
            (void)url.set_username(value);
            break;
        case 2:
            (void)url.set_password(value);
            break;
        case 3:
            (void)url.set_host(value);
            break;
        case 4:
            (void)url.set_hostname(value);
            break;
        case 5:
            (void)url.set_port(value);
            break;
        case 6:
            (void)url.set_pathname(value);
            break;
        case 7:
            url.set_search(value);
            break;
        default:
            url.set_hash(value);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int action = data[0] % 13;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (action == 0) {
        const auto url = Url::parse(rest);
        if (url) check_round_trip(*url);
        check_same_with_tab(rest, url);
    } else if (action <= 3) {
        if (auto url = Url::parse(rest, &base(action - 1))) check_round_trip(*url);
    } else {
        const std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) return 0;
        auto url = Url::parse(rest.substr(0, newline));
        if (!url) return 0;
        apply_setter(*url, action - 4, rest.substr(newline + 1));
        if (action == 4)
            check_round_trip_after_protocol(*url);
        else
            check_round_trip(*url);
    }
    return 0;
}
