#pragma once
// Checks a downloaded package against the release key and the announced version.
#include <cstdint>
#include <span>
#include <string_view>

#include "support/error.hpp"
#include "update/release.hpp"

namespace zv::update {

// The minisign signature of `bytes` (the release's signature text) under the
// configured public key, then the version named in the trusted comment.
Result<void> verify_signature(std::span<const std::uint8_t> bytes, const ReleaseInfo& release);

// The trusted comment's first tab-separated "version:" part must name the
// announced version; without one, only `require_signed_version` refuses.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version, bool require_signed_version);

}  // namespace zv::update
