#include "support/download_name.hpp"

#include <cstdint>
#include <optional>

#include "support/file_ops.hpp"
#include "support/utf8_path.hpp"

namespace zv::support {

namespace {

// One decoded character: its code point and how many bytes it took; nothing
// for a byte that does not start a well-formed sequence.
struct Decoded {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

Decoded decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (i + len > s.size()) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, len};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Invisible characters that reorder or hide text: a name like
// "invoice\u202Efdp.exe" would read as "invoiceexe.pdf".
bool is_invisible_format(char32_t c) {
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// Extensions longer than this are more likely part of the name ("v1.2 final
// notes for the board") than a type, and are cut like the rest of it.
constexpr std::size_t kMaxExtensionBytes = 16;

struct Parts {
    std::string_view stem, extension;
};

Parts split_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes ||
        name.size() - dot < 2)
        return {name, {}};
    Parts p{name.substr(0, dot), name.substr(dot)};
    // "archive.tar.gz" numbers as "archive (1).tar.gz".
    constexpr std::string_view tar = ".tar";
    if (p.stem.size() > tar.size()) {
        const auto tail = p.stem.substr(p.stem.size() - tar.size());
        bool is_tar = true;
        for (std::size_t i = 0; i < tar.size(); ++i)
            if ((tail[i] | 0x20) != tar[i]) is_tar = false;
        if (is_tar && p.extension.size() + tar.size() <= kMaxExtensionBytes) {
            p.stem = name.substr(0, dot - tar.size());
            p.extension = name.substr(dot - tar.size());
        }
    }
    return p;
}

std::string fit(std::string_view name, std::string_view suffix) {
    const Parts p = split_extension(name);
    const std::size_t room = kMaxDownloadNameBytes - suffix.size() - p.extension.size();
    std::string_view stem = cut_utf8(p.stem, room);
    // A cut may end the stem in a space or dot, which would be trimmed next time.
    if (stem.size() < p.stem.size())
        while (stem.size() > 1 && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
    std::string out(stem);
    out += suffix;
    out += p.extension;
    return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string cleaned;
    cleaned.reserve(suggested.size());
    for (std::size_t i = 0; i < suggested.size();) {
        const Decoded d = decode(suggested, i);
        i += d.length;
        if (!d.code_point) {
            cleaned += '_';
            continue;
        }
        const char32_t c = *d.code_point;
        if (is_invisible_format(c)) continue;
        if (c == '/' || c == '\\' || is_control(c)) {
            cleaned += '_';
            continue;
        }
        append_utf8(cleaned, c);
    }
    // No hidden files, and nothing that trims to "." or "..".
    std::string_view name = cleaned;
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    if (name.empty()) return std::string(kFallbackDownloadName);
    return fit(name, {});
}

std::string numbered_download_name(std::string_view safe_name, unsigned n) {
    if (n == 0) return fit(safe_name, {});
    return fit(safe_name, " (" + std::to_string(n) + ")");
}

Result<std::filesystem::path> place_download(const std::filesystem::path& temp,
                                             const std::filesystem::path& folder,
                                             std::string_view safe_name) {
    constexpr unsigned kMaxTries = 10000;
    bool use_link = false;
    for (unsigned n = 0; n < kMaxTries; ++n) {
        const std::string name = numbered_download_name(safe_name, n);
        const auto target = folder / path_from_utf8(name);
        if (!use_link) {
            auto moved = file_ops::rename_no_replace(temp, target);
            if (moved) return target;
            if (moved.error().failure == file_ops::Failure::Exists) continue;
            // File systems without the no-replace rename still refuse a hard
            // link onto an existing name.
            if (moved.error().failure != file_ops::Failure::NotSupported)
                return std::unexpected(
                    file_ops::describe("cannot move the download to", target, moved.error()));
            use_link = true;
        }
        auto linked = file_ops::link_no_replace(temp, target);
        if (linked) return target;
        if (linked.error().failure == file_ops::Failure::Exists) continue;
        return std::unexpected(
            file_ops::describe("cannot move the download to", target, linked.error()));
    }
    return fail("no free name for " + std::string(safe_name) + " in " + utf8_from_path(folder));
}

}  // namespace zv::support
