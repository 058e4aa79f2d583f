// Every component of a URL as the API and the raw record give it, for tests that
// compare two parses: a component read from the wrong place in the serialisation
// shows even where href() agrees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace zv::url::test_support {

inline std::vector<std::string> components(const Url& url) {
    auto raw = [](std::optional<std::string_view> part) {
        return part ? "[" + std::string(*part) + "]" : std::string("none");
    };
    return {url.href(),
            url.origin(),
            url.protocol(),
            url.username(),
            url.password(),
            url.host(),
            url.hostname(),
            url.port(),
            url.pathname(),
            url.search(),
            url.hash(),
            std::string(url.scheme()),
            raw(url.serialized_host()),
            url.port_number() ? std::to_string(*url.port_number()) : "none",
            raw(url.query()),
            raw(url.fragment()),
            url.has_opaque_path() ? "opaque" : "list"};
}

}  // namespace zv::url::test_support
