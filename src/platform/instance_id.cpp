#include "platform/instance_id.hpp"

#include <cstdint>

#include "support/utf8_path.hpp"

namespace zv::platform {

namespace {

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 14695981039346656037ULL) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Without a trailing separator ("/" here, "\\" or "/" on Windows), root aside.
std::string normal(const std::filesystem::path& p) {
    auto n = p.lexically_normal();
    if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
    return support::utf8_from_path(n);
}

}  // namespace

std::string instance_application_id(std::string_view identifier, const ProfileFolders& f) {
    const auto config = normal(f.config), data = normal(f.data);
    if (config == normal(f.default_config) && data == normal(f.default_data))
        return std::string(identifier);
    // A NUL cannot occur in a path, so the two folders cannot be confused.
    const std::uint64_t hash = fnv1a(data, fnv1a(std::string_view("\0", 1), fnv1a(config)));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(identifier);
    id += ".profile_";  // a bus name element must not start with a digit
    for (int shift = 60; shift >= 0; shift -= 4) id += kHex[(hash >> shift) & 15];
    return id;
}

std::string instance_lock_name(std::string_view application_id) {
    return std::string(application_id) + ".lock";
}

}  // namespace zv::platform
