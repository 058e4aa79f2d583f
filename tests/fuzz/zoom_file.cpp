// Fuzz target for the zoom file reader. The file sits in a user folder where
// anything may have written it: no input may crash the reader, an accepted
// zoom is within range, and what the writer makes of it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/zoom.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto level = zv::app::parse_zoom_file(text);
    if (!level) return 0;
    if (!(*level >= zv::app::kMinZoom && *level <= zv::app::kMaxZoom)) std::abort();
    const auto again = zv::app::parse_zoom_file(zv::app::serialize_zoom_file(*level));
    if (!again || *again != *level) std::abort();
    return 0;
}
