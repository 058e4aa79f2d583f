// Fuzz target for the path arithmetic pages ask for. Input: parts separated by
// newlines. Whatever comes in, the answers keep their promises: normalized
// paths are stable and free of empty, "." and needless ".." parts, resolved
// paths are absolute, a name never holds a slash, dirname and basename put
// together give the path back, and UTF-8 text stays UTF-8.
#include "families/path_ops.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace {

namespace ops = zv::families::path_ops;

void require(bool ok) {
    if (!ok) std::abort();
}

std::string without_trailing_slash(std::string p) {
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "./") p = ".";
    return p;
}

void check_normalized(const std::string& n, bool absolute) {
    require(!n.empty());
    require(ops::is_absolute(n) == absolute);
    require(n.find("//") == std::string::npos);
    require(ops::normalize(n) == n);
    // No "." part except a lone one, and ".." only at the front of a relative path.
    bool named = false;
    std::size_t pos = absolute ? 1 : 0;
    while (pos < n.size()) {
        std::size_t next = n.find('/', pos);
        if (next == std::string::npos) next = n.size();
        const std::string_view part(n.data() + pos, next - pos);
        if (part == ".") require(n == "." || n == "./");
        if (part == "..") require(!absolute && !named);
        if (!part.empty() && part != "." && part != "..") named = true;
        pos = next + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t next = text.find('\n', pos);
        if (next == std::string_view::npos) next = text.size();
        parts.emplace_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    if (ops::parts_problem(parts)) return 0;
    const bool utf8 = zv::text::is_valid_utf8(text);
    const std::string& path = parts.front();

    const std::string normalized = ops::normalize(path);
    check_normalized(normalized, ops::is_absolute(path));

    const std::string base = ops::basename(path);
    require(base == "/" || base.find('/') == std::string::npos);
    const std::string dir = ops::dirname(path);
    require(!dir.empty());
    const std::vector<std::string> halves{dir, base};
    require(ops::join(halves) == without_trailing_slash(normalized));

    if (parts.size() > 1) {
        const std::string stripped = ops::basename(path, parts[1]);
        require(stripped.size() <= base.size() && base.starts_with(stripped));
        require(!stripped.empty() || base.empty());
    }
    if (auto ext = ops::extname(path)) {
        require(!ext->empty() && ext->find('/') == std::string::npos);
        require(base.ends_with("." + *ext) && base.size() > ext->size() + 1);
    }

    const std::string joined = ops::join(parts);
    check_normalized(joined, ops::is_absolute(joined));
    const std::string resolved = ops::resolve(parts, "/work/here");
    check_normalized(resolved, true);
    require(resolved == "/" || resolved.back() != '/');

    if (utf8) {
        for (const auto* out : {&normalized, &base, &dir, &joined, &resolved})
            require(zv::text::is_valid_utf8(*out));
    }
    return 0;
}
