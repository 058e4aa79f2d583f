#pragma once
// The JavaScript injected into pages and the built-in front-end files, embedded
// at build time. Names are paths relative to the source tree, e.g. "web/bridge.js".
#include <optional>
#include <string_view>

namespace zv::assets {

std::optional<std::string_view> find(std::string_view name);

}  // namespace zv::assets
