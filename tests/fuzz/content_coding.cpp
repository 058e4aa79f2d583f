// Fuzz target for response bodies in content codings, which come from any
// server an allowed request reaches. The first byte picks the codings (one, or
// a chain of two) and where the body is cut into pieces; no body may crash a
// decoder, and a decoder stops as soon as its reader says so.
#include "http/content_coding.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    static const std::array<const char*, 4> kCodings = {"gzip", "deflate", "br", "zstd"};
    const std::uint8_t pick = data[0];
    std::vector<std::string> codings = {kCodings[pick & 3]};
    if (pick & 4) codings.push_back(kCodings[(pick >> 3) & 3]);
    const std::size_t piece = 1 + (pick >> 5) * 97;
    auto decoder = zv::http::ContentDecoder::for_codings(codings);
    if (!decoder) return 0;  // a coding this build does not undo

    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t produced = 0;
    constexpr std::size_t kEnough = 8 << 20;  // a reader that has had enough
    bool stopped = false;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        auto fed = decoder->feed(body.substr(at, piece), [&](const char*, std::size_t n) {
            if (stopped) std::abort();  // asked for no more
            produced += n;
            if (produced > kEnough) stopped = true;
            return !stopped;
        });
        if (!fed) break;
    }
    return 0;
}
