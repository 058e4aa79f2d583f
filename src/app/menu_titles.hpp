#pragma once
// Titles of the application menus that other items join, their access letters
// marked with '&' (see platform/menu_label.hpp).
#include <string_view>

namespace zv::app {

inline constexpr std::string_view EditMenuTitle = "&Edit";
inline constexpr std::string_view ViewMenuTitle = "&View";

}  // namespace zv::app
