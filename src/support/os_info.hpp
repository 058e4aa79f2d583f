#pragma once
// Facts about the system this copy of the shell was built for.
#include <string_view>

namespace zv {

#if defined(_WIN32)
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr std::string_view kOsName = "linux";
#endif
inline constexpr std::string_view kArchName = "x86_64";

}  // namespace zv
