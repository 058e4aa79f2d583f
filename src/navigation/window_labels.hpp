#pragma once
// Window labels are exact, case-sensitive texts; every window is found by its label.
#include <string_view>

namespace zv::navigation {

inline constexpr std::string_view MainWindowLabel = "main";

}  // namespace zv::navigation
