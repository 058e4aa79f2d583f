/*
 * Filters locale names down to those has_dictionary accepts, keeping the caller's order and the
 * first of any repeats.
 */
#include "platform/spelling_languages.hpp"

#include <algorithm>

namespace zv::platform {

std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(std::string_view)>& has_dictionary) {
    std::vector<std::string> out;
    for (const auto& name : locale_names) {
        if (name.empty() || name == "C" || name == "POSIX") continue;
        // A name such as "de_DE.UTF-8" is dropped, not trimmed to "de_DE", which must be listed
        // itself to count.
        if (name.find_first_of(".@/") != std::string::npos) continue;
        if (std::find(out.begin(), out.end(), name) != out.end()) continue;
        if (has_dictionary(name)) out.push_back(name);
    }
    return out;
}

}  // namespace zv::platform
