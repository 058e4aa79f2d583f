// URL parsing throughput over a few thousand realistic addresses: the application's
// own pages, sign-in and payment hosts, outside links with long queries, and a
// sprinkling of IP, international and non-special addresses. Time per iteration is
// time per URL.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

std::vector<std::string> realistic_urls() {
    const char* hosts[] = {"app.zorvane.com",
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
    const char* paths[] = {"/",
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
    std::vector<std::string> urls;
    const char* schemes[] = {"https://", "https://", "https://", "http://", "wss://"};
    std::size_t k = 0;
    for (const char* host : hosts) {
        for (const char* path : paths) {
            for (int variant = 0; variant < 12; ++variant) {
                std::string url = schemes[k++ % 5];
                if (variant == 5) url += "user:secret@";
                url += host;
                url += path;
                if (variant == 7) url += "#section-" + std::to_string(variant);
                if (variant == 9)
                    url += (std::string(path).find('?') == std::string::npos ? "?" : "&");
                if (variant == 9) url += "utm_source=desktop&utm_campaign=zorvane-desktop";
                urls.push_back(std::move(url));
            }
        }
    }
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

void BM_UrlParse(benchmark::State& state) {
    const auto urls = realistic_urls();
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = zv::url::Url::parse(urls[i]);
        benchmark::DoNotOptimize(url);
        if (++i == urls.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["urls"] = double(urls.size());
}
BENCHMARK(BM_UrlParse);

void BM_UrlParseRelative(benchmark::State& state) {
    const auto base = zv::url::Url::parse("https://app.zorvane.com/contacts/42/edit?tab=notes");
    const char* inputs[] = {"../43/edit", "?tab=deals", "#top",
                            "/deals",     "notes/new",  "//cdn.zorvane.com/img/logo.svg"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto url = zv::url::Url::parse(inputs[i], &*base);
        benchmark::DoNotOptimize(url);
        if (++i == std::size(inputs)) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlParseRelative);

void BM_UrlHref(benchmark::State& state) {
    std::vector<zv::url::Url> parsed;
    for (const auto& text : realistic_urls()) parsed.push_back(*zv::url::Url::parse(text));
    std::size_t i = 0;
    for (auto _ : state) {
        auto href = parsed[i].href();
        benchmark::DoNotOptimize(href);
        if (++i == parsed.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlHref);

}  // namespace

BENCHMARK_MAIN();
