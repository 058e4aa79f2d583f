#pragma once
// The script injected into the main window's top frame that sends plain clicks
// on outside links (and mailto links) through window.open, where the
// new-window decision hands them to the desktop instead of replacing the
// application.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navigation/hosts.hpp"

namespace zv::navigation {

// A JavaScript string literal in double quotes; quotes, backslashes and control
// characters are escaped.
std::string js_string_literal(std::string_view text);
// The body of an array literal: string literals joined by "," with no spaces.
std::string js_string_list(const std::vector<std::string>& items);
// A regular-expression literal that tests whether its input ends with `suffix`.
std::string js_suffix_regex(std::string_view suffix);

// The script text, built from the host lists; nothing without a home address,
// since there is then no application page to protect.
std::optional<std::string> LinkRoutingScript(const HomeUrl& home);

}  // namespace zv::navigation
