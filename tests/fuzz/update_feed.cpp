// Release documents and version texts from an update feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/semver.hpp"
#include "update/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // A version that parses prints canonically and parses back to itself.
    if (auto v = zv::semver::parse(zv::semver::strip_v(text))) {
        auto again = zv::semver::parse(v->text());
        if (!again || *again != *v || (*again <=> *v) != 0) std::abort();
    }

    auto document = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return 0;
    if (auto release = zv::update::parse_release_document(document)) {
        if (release->platforms.empty() && release->single_package) std::abort();
        for (const auto& [key, entry] : release->platforms) {
            if (entry.url.empty()) std::abort();
        }
    }
    return 0;
}
