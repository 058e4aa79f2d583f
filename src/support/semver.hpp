#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata)
// as release feeds announce them. Ordering follows SemVer precedence; build
// metadata, which SemVer ignores, breaks the remaining ties part by part so that
// two different texts never compare equal.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace zv::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // dot-separated build identifiers

    // Canonical text: "1.4.0", "1.0.0-beta.1", "1.0.0+build.5".
    std::string text() const;

    friend bool operator==(const Version&, const Version&) = default;
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Strict parse: no leading "v", no leading zeros in numeric parts, no empty
// identifiers, identifiers of [0-9A-Za-z-] only.
Result<Version> parse(std::string_view text);

// Removes every leading "v" (feeds write "v1.4.0" as often as "1.4.0").
std::string_view strip_v(std::string_view text);

}  // namespace zv::semver
