/*
 * Reduces a folder variable, a single path or a colon-separated list, to its absolute paths and
 * keeps their order.
 */
#include "platform/base_folders.hpp"

namespace zv::platform {

std::optional<std::string> usable_base_folder(std::string_view value) {
    if (!value.starts_with('/')) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> usable_base_folder_list(std::string_view value) {
    std::string kept;
    while (true) {
        const auto colon = value.find(':');
        // Without a colon the length is npos, which takes the rest as the last entry. "/a:b::/c"
        // becomes "/a:/c".
        const std::string_view entry = value.substr(0, colon);
        if (entry.starts_with('/')) {
            if (!kept.empty()) kept += ':';
            kept += entry;
        }
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace zv::platform
