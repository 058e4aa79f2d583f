/*
 * Parses, prints and orders semantic versions. `parse` cuts the text into core, pre-release and
 * build parts and hands them to the number and identifier parsers, whose errors quote the whole
 * input. The comparison walks the fields in order of weight and compares identifier lists element
 * by element, working on the digits as text so that long numeric identifiers cannot overflow.
 */
#include "support/semver.hpp"

#include <algorithm>

namespace zv::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty case is tested apart because all_of is true for an empty range.
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

Error bad(std::string_view text, std::string_view reason) {
    return Error{"invalid semantic version `" + std::string(text) + "`: " + std::string(reason)};
}

// `whole` and `what` serve the error messages; `part` is what gets parsed. A lone `0` is valid,
// `01` is not.
Result<std::uint64_t> parse_number(std::string_view whole, std::string_view part,
                                   std::string_view what) {
    if (part.empty()) return std::unexpected(bad(whole, "empty " + std::string(what) + " number"));
    if (!all_digits(part))
        return std::unexpected(bad(whole, "invalid character in " + std::string(what) + " number"));
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected(bad(whole, "leading zero in " + std::string(what) + " number"));
    std::uint64_t value = 0;
    for (char c : part) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checked before the multiplication, so a number above UINT64_MAX is refused rather than
        // wrapped.
        if (value > (UINT64_MAX - digit) / 10)
            return std::unexpected(bad(whole, std::string(what) + " number is too large"));
        value = value * 10 + digit;
    }
    return value;
}

// Splits at dots and checks each piece. An empty part, a doubled dot or a trailing dot yields an
// empty piece and is refused: for `a.` the second round starts at the end of the text.
Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view part,
                                                   bool pre_release) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id = part.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected(bad(whole, "empty identifier"));
        if (!std::ranges::all_of(id, is_identifier_char))
            return std::unexpected(bad(whole, "invalid character in identifier"));
        // Applies to purely numeric pre-release identifiers: `01` is refused and `0a` accepted.
        // Build identifiers may keep their zeros.
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return std::unexpected(bad(whole, "leading zero in pre-release identifier"));
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Identifier order: numeric ones by value (then by length, which only differs for
// build parts with leading zeros), numeric below alphanumeric, alphanumeric in
// ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = all_digits(a);
    const bool bn = all_digits(b);
    if (an && bn) {
        // Skips leading zeros but keeps the last digit, so `000` becomes `0` and not an empty
        // view.
        const std::string_view as =
            std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size() - 1));
        const std::string_view bs =
            std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size() - 1));
        // Without leading zeros the longer number is the larger, as with `10` and `9`. At equal
        // length, text order is numeric order.
        if (as.size() != bs.size()) return as.size() <=> bs.size();
        if (auto c = as.compare(bs); c != 0) return c <=> 0;
        // Equal values with different zeros still differ: `007` ranks above `7`. This keeps the
        // order in line with operator==, which compares the texts.
        return a.size() <=> b.size();
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// The first difference decides. When one list is a prefix of the other, the shorter ranks lower,
// so `alpha` comes before `alpha.1`.
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

// Must yield equal exactly when the defaulted operator== does, so a new field has to be added here
// too.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    return compare_lists(a.build, b.build);
}

Result<Version> parse(std::string_view text) {
    std::string_view rest = text;
    std::string_view build_part;
    std::string_view pre_part;
    bool has_build = false;
    bool has_pre = false;
    // The plus is looked for first because build metadata may contain dashes: `1.0.0+a-b` has
    // build `a-b` and no pre-release. A second plus stays in the build part and is refused there.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    // Later dashes belong to the pre-release, so `1.0.0-x-y` gives `x-y`. The flag tells `1.0.0-`,
    // which is an error, from `1.0.0`.
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    Version v;
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        if (i < 2) {
            if (dot == std::string_view::npos)
                return std::unexpected(bad(text, "expected major.minor.patch"));
            parts[i] = rest.substr(0, dot);
            rest = rest.substr(dot + 1);
        } else {
            if (dot != std::string_view::npos)
                return std::unexpected(bad(text, "expected major.minor.patch"));
            parts[i] = rest;
        }
    }
    auto major = parse_number(text, parts[0], "major");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(text, parts[1], "minor");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(text, parts[2], "patch");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        auto pre = parse_identifiers(text, pre_part, true);
        if (!pre) return std::unexpected(pre.error());
        v.pre = std::move(*pre);
    }
    if (has_build) {
        auto build = parse_identifiers(text, build_part, false);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
    }
    return v;
}

std::string_view strip_v(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

}  // namespace zv::semver
