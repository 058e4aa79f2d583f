// URL parsing throughput, side by side with GLib's GUri and libcurl's URL API in the
// same run, on five sets: realistic addresses (the application's own pages, sign-in
// and payment hosts, outside links with long queries, a sprinkling of IP,
// international and non-special addresses), the ASCII-domain ones among them, IPv6
// hosts, long URLs, and one 16 MB plain path. On the realistic set every parser also
// serialises each URL again (our href(), g_uri_to_string(), curl_url_get()). The rounds
// of the three parsers are interleaved, timed in thread CPU time, and the median round
// is reported, so load from elsewhere on the machine hits all of them alike; the
// ratios are what to read.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

struct UrlSet {
    const char* name;
    std::vector<std::string> urls;
    bool with_href = false;  // serialise each parsed URL again
    bool per_byte = false;   // report ns/byte instead of ns/URL
};

const char* const kHosts[] = {"app.zorvane.com",
                              "zorvane.com",
                              "accounts.google.com",
                              "appleid.apple.com",
                              "checkout.stripe.com",
                              "abcdefghijklmnop.supabase.co",
                              "www.example.org",
                              "cdn.jsdelivr.net",
                              "docs.github.com",
                              "192.168.1.20:8080",
                              "[2001:db8::42]",
                              "b\xC3\xBC"
                              "cher.example",
                              "news.ycombinator.com",
                              "en.wikipedia.org",
                              "API.Example.COM:443"};

const char* const kPaths[] = {"/",
                              "/login",
                              "/contacts/42/edit",
                              "/deals?stage=won&owner=me&page=3",
                              "/o/oauth2/v2/auth?client_id=123.apps.googleusercontent.com&"
                              "redirect_uri=https%3A%2F%2Fapp.zorvane.com%2Fauth%2Fcallback&"
                              "response_type=code&scope=openid%20email%20profile&state=xyz",
                              "/c/pay/cs_test_a1b2c3#fid=abc",
                              "/wiki/Uniform_Resource_Locator",
                              "/search?q=crm+desktop+app&hl=en",
                              "/a/./b/../c/%2e%2E/d.html",
                              "/static/js/main.3f9a1c2b.chunk.js",
                              "/reports/2024/Q3 summary.pdf",
                              "/item?id=38471234"};

// Every host with every path in twelve variants (credentials, fragment, tracking
// query), plus the non-special addresses a shell meets.
std::vector<std::string> build_urls(bool ascii_domains_only) {
    std::vector<std::string> urls;
    const char* schemes[] = {"https://", "https://", "https://", "http://", "wss://"};
    std::size_t k = 0;
    for (const char* host : kHosts) {
        const bool ascii_domain =
            std::strpbrk(host, "[\x80\xC3") == nullptr && std::strncmp(host, "192.", 4) != 0;
        for (const char* path : kPaths) {
            for (int variant = 0; variant < 12; ++variant) {
                std::string url = schemes[k++ % 5];
                if (variant == 5) url += "user:secret@";
                url += host;
                url += path;
                if (variant == 7) url += "#section-" + std::to_string(variant);
                if (variant == 9) {
                    url += std::strchr(path, '?') == nullptr ? "?" : "&";
                    url += "utm_source=desktop&utm_campaign=zorvane-desktop";
                }
                if (!ascii_domains_only || ascii_domain) urls.push_back(std::move(url));
            }
        }
    }
    if (ascii_domains_only) return urls;
    const char* others[] = {"about:blank",
                            "mailto:sales@zorvane.com?subject=Hello%20there",
                            "data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==",
                            "blob:https://app.zorvane.com/7d2c9a1e-5b3f-4e8a-9c1d-2f6e8b4a0c3d",
                            "file:///C:/Users/someone/AppData/Roaming/zorvane/.window-state.json",
                            "asset://localhost/index.html"};
    for (int repeat = 0; repeat < 20; ++repeat) {
        for (const char* other : others) urls.emplace_back(other);
    }
    return urls;
}

std::vector<std::string> ipv6_urls() {
    const char* hosts[] = {"[2001:db8::42]",
                           "[2001:0db8:0000:0000:0000:ff00:0042:8329]",
                           "[::1]",
                           "[fe80::1ff:fe23:4567:890a]:8080",
                           "[::ffff:192.168.1.20]",
                           "[2606:4700:4700::1111]:443",
                           "[2001:DB8:0:0:8:800:200C:417A]",
                           "[::]"};
    const char* paths[] = {"/", "/api/v1/contacts?limit=50", "/index.html#top", "/a/b/../c"};
    std::vector<std::string> urls;
    for (const char* scheme : {"http://", "https://", "ws://"}) {
        for (const char* host : hosts) {
            for (const char* path : paths) urls.push_back(std::string(scheme) + host + path);
        }
    }
    return urls;
}

// Ten thousand long addresses (about 900 bytes on average): deep paths, long queries
// with percent-escapes, the odd fragment, as tracking links and signed URLs look.
std::vector<std::string> long_urls() {
    std::vector<std::string> urls;
    urls.reserve(10000);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const char* words[] = {"contacts", "deals", "pipeline", "report", "Q3%20summary",
                           "auth",     "cb",    "v2",       "static", "chunk"};
    for (int i = 0; i < 10000; ++i) {
        std::string url = (i % 3 == 0) ? "http://" : "https://";
        url += kHosts[i % 9];
        const std::size_t target = 400 + next() % 1024;
        while (url.size() < target / 3) {
            url += '/';
            url += words[next() % 10];
        }
        url += "?";
        while (url.size() < target) {
            url += "p";
            url += std::to_string(next() % 1000);
            url += '=';
            for (int j = 0, len = int(next() % 40); j < len; ++j) {
                url += char('a' + next() % 26);
            }
            if (next() % 4 == 0) url += "%2F%3D";
            url += '&';
        }
        if (i % 5 == 0) url += "#frag-" + std::to_string(i);
        urls.push_back(std::move(url));
    }
    return urls;
}

std::string long_path_url() {
    std::string url = "https://app.zorvane.com";
    url.reserve(16 * 1024 * 1024 + 64);
    const char* segment = "/abcdefghijklmnopqrstuvwxyz0123456789-_.~ABCDEFGHIJKLMNOPQRSTUV";
    while (url.size() < 16 * 1024 * 1024) url += segment;
    return url;
}

std::size_t ours(const std::string& text, bool with_href) {
    auto url = zv::url::Url::parse(text);
    if (!url) return 0;
    if (!with_href) {
        benchmark::DoNotOptimize(url);
        return 1;
    }
    const std::string href = url->href();
    benchmark::DoNotOptimize(href.data());
    return href.size();
}

std::size_t guri(const std::string& text, bool with_href) {
    constexpr auto flags =
        GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
    GUri* uri = g_uri_parse(text.c_str(), flags, nullptr);
    if (uri == nullptr) return 0;
    if (!with_href) {
        g_uri_unref(uri);
        return 1;
    }
    char* href = g_uri_to_string(uri);
    const std::size_t size = std::strlen(href);
    g_free(href);
    g_uri_unref(uri);
    return size;
}

std::size_t curl(CURLU* handle, const std::string& text, bool with_href) {
    if (curl_url_set(handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return 0;
    }
    if (!with_href) return 1;
    char* href = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &href, 0) != CURLUE_OK) return 0;
    const std::size_t size = std::strlen(href);
    curl_free(href);
    return size;
}

struct Parser {
    const char* name;
    std::function<std::size_t(const std::string&, bool)> parse;
};

// CPU time of this thread: waiting for a core on a busy machine does not count.
double cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Optional: the number of rounds, and the name of the one set to run (for profiling).
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string only = argc > 2 ? argv[2] : "";
    CURLU* handle = curl_url();
    const Parser parsers[] = {
        {"zorvane", ours},
        {"GUri", guri},
        {"libcurl", [handle](const std::string& text,
                             bool with_href) { return curl(handle, text, with_href); }},
    };
    const UrlSet sets[] = {
        {"realistic", build_urls(false), true},
        {"ASCII hosts", build_urls(true)},
        {"IPv6 hosts", ipv6_urls()},
        {"long URLs", long_urls()},
        {"16 MB path", {long_path_url()}, false, true},
    };

    std::printf("%-12s %6s %9s | %10s %10s %10s | %8s %8s | %s\n", "set", "URLs", "avg bytes",
                "zorvane", "GUri", "libcurl", "/GUri", "/libcurl", "failed (z/g/c)");
    for (const UrlSet& set : sets) {
        if (!only.empty() && only != set.name) continue;
        std::size_t bytes = 0;
        for (const auto& text : set.urls) bytes += text.size();
        // Small sets are repeated so that one round takes a few milliseconds.
        const std::size_t repeats = std::max<std::size_t>(1, 2'000'000 / bytes);
        std::vector<double> times[3];
        std::size_t failed[3] = {};
        for (int round = 0; round < rounds; ++round) {
            for (int p = 0; p < 3; ++p) {
                std::size_t failures = 0;
                const double start = cpu_ns();
                for (std::size_t r = 0; r < repeats; ++r) {
                    for (const auto& text : set.urls)
                        failures += parsers[p].parse(text, set.with_href) == 0;
                }
                const double elapsed = cpu_ns() - start;
                const double units =
                    double(repeats) * double(set.per_byte ? bytes : set.urls.size());
                times[p].push_back(elapsed / units);
                failed[p] = failures / repeats;
            }
        }
        const double z = median(times[0]), g = median(times[1]), c = median(times[2]);
        // Per byte the values are fractions of a nanosecond: two decimals.
        const int decimals = set.per_byte ? 2 : 1;
        const char* unit = set.per_byte ? "ns/B" : "ns  ";
        std::printf("%-12s %6zu %9zu | %7.*f %s %7.*f %s %7.*f %s | %7.2fx %7.2fx | %zu/%zu/%zu\n",
                    set.name, set.urls.size(), bytes / set.urls.size(), decimals, z, unit, decimals,
                    g, unit, decimals, c, unit, z / g, z / c, failed[0], failed[1], failed[2]);
    }
    curl_url_cleanup(handle);
    return 0;
}
