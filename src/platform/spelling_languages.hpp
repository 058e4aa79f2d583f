#pragma once
// Which of the user's languages to check spelling in.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// From the user's locale names, most preferred first (as GLib lists them:
// "de_DE.UTF-8", "de_DE", "de", ..., "C"), the plain language tags that have a
// dictionary, in order and without repeats. Encoding and modifier variants and
// the "C" and "POSIX" locales are not languages.
std::vector<std::string> spelling_languages(
    const std::vector<std::string>& locale_names,
    const std::function<bool(std::string_view)>& has_dictionary);

}  // namespace zv::platform
