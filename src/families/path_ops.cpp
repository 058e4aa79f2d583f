/*
 * Takes slash-separated paths apart and puts them together purely as text, keeping no state
 * between calls. join and resolve only glue their parts into one string and leave doubled slashes,
 * "." and ".." to normalize, while extname works on what basename returns. The limits are not
 * enforced inside the operations: callers run path_problem or parts_problem first.
 */
#include "families/path_ops.hpp"

#include <vector>

namespace zv::families::path_ops {

std::optional<std::string> path_problem(std::string_view path) {
    if (path.size() > kMaxPathBytes)
        return "longer than " + std::to_string(kMaxPathBytes) + " bytes";
    if (path.find('\0') != std::string_view::npos) return std::string("contains a NUL character");
    return std::nullopt;
}

std::optional<std::string> parts_problem(std::span<const std::string> parts) {
    if (parts.size() > kMaxParts) return "more than " + std::to_string(kMaxParts) + " parts";
    std::size_t total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Each part is tested before it is added, so the message can name it (the second part
        // gives "paths[1]: ...") and the sum stays at or below 256 times 65,536, far from
        // overflow. Separators that join adds later are not counted.
        if (auto problem = path_problem(parts[i]))
            return "paths[" + std::to_string(i) + "]: " + *problem;
        total += parts[i].size();
    }
    if (total > kMaxPathBytes)
        return "longer than " + std::to_string(kMaxPathBytes) + " bytes together";
    return std::nullopt;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string basename(std::string_view path, std::string_view ext) {
    if (path.empty()) return {};
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    // Starting at `end - 1` passes over trailing slashes: in "/a/b/" `end` is 4, the slash found
    // is at 2, and the name is the one byte at 3, "b".
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(start, end - start);
    if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext))
        name.remove_suffix(ext.size());
    return std::string(name);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    // Three backward scans drop the trailing slashes, the last component and the slashes before
    // it: for "/a//b/" `end` goes from 6 to 5, 4 and 2, leaving "/a". Reaching 0 means, in turn,
    // only slashes, no slash at all, or nothing but the root in front.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    while (end > 0 && path[end - 1] != '/') --end;
    if (end == 0) return ".";
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return std::string(path.substr(0, end));
}

std::optional<std::string> extname(std::string_view path) {
    const std::string name = basename(path);
    const std::size_t dot = name.rfind('.');
    // Only the last dot counts, so "a.tar.gz" gives "gz"; the component ".." ends in its dot and
    // gives nothing.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        const std::string_view part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." cancels a real component but not an earlier "..": "a/../../b" becomes "../b",
            // while "/a/../../b" becomes "/b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    // Everything cancelled out: "a/.." gives "." and "a/../" gives "./".
    if (kept.empty()) return absolute ? "/" : (trailing ? "./" : ".");
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (trailing) out += '/';
    return out;
}

std::string join(std::span<const std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view working_folder) {
    std::string joined;
    bool absolute = false;
    // Stops at the rightmost absolute part: for "/a", "b", "/c", "d" it takes "d", then "/c",
    // giving "/c/d", and ignores the rest.
    for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        joined = joined.empty() ? *it : *it + "/" + joined;
        absolute = is_absolute(*it);
    }
    if (!absolute)
        joined = joined.empty() ? std::string(working_folder)
                                : std::string(working_folder) + "/" + joined;
    std::string out = normalize(joined);
    // The size test keeps the root "/" from becoming empty.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace zv::families::path_ops
