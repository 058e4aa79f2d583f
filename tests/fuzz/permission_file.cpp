// Fuzz target for the reader of the remembered permission answers. The file
// sits in a user folder where anything may have written it: no input may crash
// the reader, and what the writer makes of an accepted file reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "navigation/permission_memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto answers = zv::navigation::parse_permission_answers(text);
    if (!answers) return 0;
    const auto again = zv::navigation::parse_permission_answers(
        zv::navigation::serialize_permission_answers(*answers));
    if (!again || *again != *answers) std::abort();
    return 0;
}
