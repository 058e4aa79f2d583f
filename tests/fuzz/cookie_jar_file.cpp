// Fuzz target for the cookie file reader. The ".cookies" file sits in a user
// folder where anything may have written it: no input may crash the reader,
// and whatever it accepts must be written by the writer and read back as the
// same jar, or the next save would lose cookies or make the file unreadable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fetch/cookie_jar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto jar = zv::fetch::CookieJar::from_json(text);
    if (!jar) return 0;
    const std::string written = jar->to_json().dump();
    const auto again = zv::fetch::CookieJar::from_json(written);
    if (!again) {
        std::fprintf(stderr, "written jar does not read back: %s\n%s\n",
                     again.error().message.c_str(), written.c_str());
        std::abort();
    }
    if (again->cookies() != jar->cookies() || again->to_json().dump() != written) {
        std::fprintf(stderr, "written jar reads back different:\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
