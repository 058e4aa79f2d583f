#pragma once
// What the bridge and the shell's web-process module agree on about a large
// byte answer handed beside its call: the form of the call's token (as the
// page scripts make it) and the most bytes handed for one call.
#include <cstddef>
#include <string_view>

namespace zv::platform {

inline constexpr std::size_t kMaxHandedBytes = std::size_t{64} << 20;

// 32 lower-case hex digits.
constexpr bool is_bulk_token(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace zv::platform
