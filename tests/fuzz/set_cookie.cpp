// Fuzz target for Set-Cookie headers, which come from any server an allowed
// request reaches (and from every redirect hop). No header may crash the jar;
// a cookie that is accepted must re-serialise to a text that reads back the
// same (the file keeps cookies in that form), and the Cookie header built from
// the jar must stay one header line.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/cookie_jar.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zv::fetch::parse_set_cookie(text);
    if (parsed) {
        const std::string raw = zv::fetch::serialize_set_cookie(*parsed);
        const auto again = zv::fetch::parse_set_cookie(raw);
        if (!again || *again != *parsed) {
            std::fprintf(stderr, "re-serialised cookie reads back different: %s\n", raw.c_str());
            std::abort();
        }
    }

    static const auto from = *zv::url::Url::parse("https://www.example.com/dir/page");
    const zv::fetch::CookieTime now{std::chrono::seconds{1'800'000'000}};
    zv::fetch::CookieJar jar;
    jar.store(from, text, now);
    const std::string header = jar.cookie_header(from, now);
    if (header.find_first_of("\r\n") != std::string::npos) std::abort();
    const auto reloaded = zv::fetch::CookieJar::from_json(jar.to_json().dump());
    if (!reloaded || reloaded->cookies() != jar.cookies()) std::abort();
    return 0;
}
