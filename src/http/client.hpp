#pragma once
// The HTTP basics every caller shares (header lists, TLS settings, status
// phrases) and a small blocking GET on top of the streaming transfer, for
// callers that want a whole body: normal TLS checks unless a caller explicitly
// relaxes them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace zv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TlsOptions {
    // Extra trust anchors (PEM file) used instead of the system bundle.
    std::optional<std::string> ca_file;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// When a transfer counts as stalled and fails: fewer than `low_speed_bytes` a
// second arrive for `low_speed_time` on end (a server that never answers, or
// trickles), or the whole request, every redirect together, takes longer than
// `total_time`.
struct StallLimits {
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
    std::chrono::milliseconds total_time{0};
};

// How long the shell's own requests try to connect when nothing else sets a
// limit (libcurl alone would try for 300 s): the updater's feed and package
// requests, and fetch-family requests whose page set no connectTimeout.
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct Request {
    std::string url;
    Headers headers;
    std::string user_agent;
    TlsOptions tls;
    // A body larger than this fails the request (the announced length is
    // checked before any byte is kept), so that no answer can exhaust memory.
    std::uint64_t max_body = 64ull << 20;
    std::optional<std::chrono::milliseconds> connect_timeout;  // libcurl's default otherwise
    std::optional<StallLimits> stall;
};

struct Response {
    int status = 0;
    std::string reason;  // the standard reason phrase of `status`
    Headers headers;     // of the final response, names as received
    std::optional<std::uint64_t> content_length;
    std::vector<std::uint8_t> body;
};
// Header names of a Response are in lower case.

// GET `request.url`, following redirects (never from https down to http).
// Transport failures (DNS, connect, TLS, …) are errors; any HTTP status is a Response.
Result<Response> get(const Request& request);

// "Not Found" for 404; "<unknown status code>" when the code has no standard phrase.
std::string_view reason_phrase(int status);

// Case-insensitive header lookup.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Content-Length value: decimal digits with an optional leading "+".
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace zv::http
