// Fuzz target for the window-state file reader. The file sits in a user folder
// where anything may have written it: no input may crash the reader, and
// whatever it accepts must be written by the writer and read back unchanged,
// or a save would turn an accepted file into one the next start throws away.
#include "state/window_state_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zv::state::parse_window_state_file(text);
    if (!parsed) return 0;
    const auto written = zv::state::serialize_window_state_file(*parsed);
    if (!written) {
        std::fprintf(stderr, "accepted file cannot be written: %s\n",
                     written.error().message.c_str());
        std::abort();
    }
    const auto again = zv::state::parse_window_state_file(*written);
    if (!again || *again != *parsed) {
        std::fprintf(stderr, "written file does not read back:\n%s\n", written->c_str());
        std::abort();
    }
    const auto rewritten = zv::state::serialize_window_state_file(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return 0;
}
