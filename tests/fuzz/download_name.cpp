// Fuzz target for the download file name a server suggests. Whatever comes in,
// the name must be one valid UTF-8 folder entry within the byte limit that is
// not hidden and has no separator or control character, and numbering must keep
// those properties and be stable under a second cleaning.
#include "support/download_name.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace {

void check(const std::string& name) {
    if (name.empty() || name.size() > zv::support::kMaxDownloadNameBytes) std::abort();
    if (!zv::text::is_valid_utf8(name)) std::abort();
    if (name.front() == '.' || name.front() == ' ' || name.back() == '.') std::abort();
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = zv::support::safe_download_name(text);
    check(name);
    if (zv::support::safe_download_name(name) != name) std::abort();
    for (unsigned n : {1u, 99999u}) check(zv::support::numbered_download_name(name, n));
    return 0;
}
