// Fuzz target for URL patterns. The first byte picks what the first line is:
//   0  a whole-URL pattern string     1  a pathname pattern
//   2  a hostname pattern             3  an ECMAScript regular expression
// (+4: case-insensitive). Every further line is an input URL, with an optional
// base after a tab, tested and executed against it. Nothing may crash, and the
// bounded matcher must keep every input fast whatever the pattern.
#include "url/url_pattern.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_pattern_regexp.hpp"

namespace {

using zv::url::UrlPattern;
using zv::url::UrlPatternInit;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

void exercise(const UrlPattern& pattern, const std::vector<std::string_view>& lines) {
    // The getters and the regexp flag must be readable on anything that compiled.
    std::size_t total = pattern.protocol().size() + pattern.username().size() +
                        pattern.password().size() + pattern.hostname().size() +
                        pattern.port().size() + pattern.pathname().size() +
                        pattern.search().size() + pattern.hash().size();
    (void)pattern.has_regexp_groups();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view input = lines[i];
        std::optional<std::string_view> base;
        if (const std::size_t tab = input.find('\t'); tab != std::string_view::npos) {
            base = input.substr(tab + 1);
            input = input.substr(0, tab);
        }
        const bool matched = pattern.test(input, base);
        const auto result = pattern.exec(input, base);
        if (matched != result.has_value()) {
            std::fprintf(stderr, "test and exec disagree\n");
            std::abort();
        }
        UrlPatternInit init;
        init.pathname = std::string(input);
        if (base) init.base_url = std::string(*base);
        (void)pattern.exec(init);
        if (result) total += result->pathname.groups.size();
    }
    (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0] % 4;
    const bool ignore_case = (data[0] & 4) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto lines = split_lines(text);
    const std::string_view first = lines.empty() ? std::string_view() : lines[0];

    if (mode == 3) {
        const auto re = zv::url::pattern::Regexp::compile(first, ignore_case);
        if (!re) return 0;
        for (std::size_t i = 1; i < lines.size(); ++i) (void)re->exec(lines[i]);
        return 0;
    }
    zv::url::UrlPatternOptions options{.ignore_case = ignore_case};
    zv::Result<UrlPattern> pattern = std::unexpected(zv::Error{});
    if (mode == 0) {
        pattern = UrlPattern::create(first, std::nullopt, options);
        if (!pattern) pattern = UrlPattern::create(first, "https://example.com/base/", options);
    } else {
        UrlPatternInit init;
        (mode == 1 ? init.pathname : init.hostname) = std::string(first);
        pattern = UrlPattern::create(init, options);
    }
    if (pattern) exercise(*pattern, lines);
    return 0;
}
