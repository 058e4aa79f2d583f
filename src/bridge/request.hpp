#pragma once
// Reading page calls from both transports, and shaping endpoint answers.
// Everything here is pure: the bridge decides what to do with the result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/commands.hpp"
#include "platform/bulk_token.hpp"
#include "platform/shell.hpp"

namespace zv::bridge {

// Header names shared with the page scripts (filled into their templates).
inline constexpr std::string_view kCallbackHeader = "Zorvane-Callback";
inline constexpr std::string_view kErrorHeader = "Zorvane-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Zorvane-Invoke-Key";
inline constexpr std::string_view kResponseStatusHeader = "Zorvane-Response";
inline constexpr std::string_view kChannelIdHeader = "Zorvane-Channel-Id";
// A top frame's call may ask for a large byte answer beside the request: the
// page names a random token in this header, the shell evaluates the bytes as
// one script carrying that token and answers the request with the token alone.
// The request scheme hands an answer to the page a few KiB at a time, one
// message each, which caps it well below the engine's own network reads.
inline constexpr std::string_view kBulkHeader = "Zorvane-Bulk";
// Byte answers that go beside the request when the page asks: from the size
// where the pieces start to cost more than the text form, up to what one
// script may sensibly carry.
inline constexpr std::size_t kMinBulkBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxBulkBytes = platform::kMaxHandedBytes;
// The member of a posted message that carries the invoke key.
inline constexpr std::string_view kInvokeKeyField = "invokeKey";

// Bounds on what one page call may carry. Any frame of any origin can reach
// both transports, so these are checked before anything else is trusted. No
// real call comes near them: the deepest built-in arguments nest four levels,
// and a fetch body travels as a list of byte numbers (at most four characters
// per byte), so a 16 MiB upload still fits.
inline constexpr std::size_t kMaxJsonNesting = 128;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxRawBytes = std::size_t{64} << 20;
// What the endpoint reads of a request body before it gives up.
inline constexpr std::size_t kMaxBodyBytes = std::max(kMaxJsonBytes, kMaxRawBytes);

// Why a text was not read. Text past one of the bounds is not worth
// answering when the answer would go to whoever the text claims to be.
struct ReadError : Error {
    bool over_limit = false;
};

// What an envelope around the arguments may add to the text, per level.
inline constexpr std::size_t kMaxEnvelopeBytes = 4096;

// JSON text read without recursion and within the bounds above; `what` names
// the text in the error ("request body is not valid JSON"). `extra_levels`
// allows for an envelope around the arguments.
std::expected<nlohmann::json, ReadError> parse_bounded_json(std::string_view text,
                                                            std::string_view what,
                                                            std::size_t extra_levels = 0);

// One page call, whichever transport carried it.
struct InvokeRequest {
    std::string command_key;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string invoke_key;
    std::string origin_url;  // Origin header (endpoint) or the posting page's URL
    Payload payload;
    Headers headers;
    std::string view_token;  // posted messages: the sending document's token
    std::string bulk_token;  // endpoint: 32 hex digits when large bytes may go beside
};

// The endpoint answers some requests before reading them: the CORS preflight
// (200) and methods other than POST (405). Nothing for a POST.
std::optional<platform::PageResponse> answer_before_reading(const platform::PageRequest& request);

// A POST to the endpoint. The error text is what the page's error callback gets.
Result<InvokeRequest> read_endpoint_request(platform::PageRequest request);

// A text posted on the message channel by the page at `page_url`, read as one
// JSON tree. read_posted_message (message_envelope.hpp) reads the page
// scripts' own form faster and leaves every other text to this.
std::expected<InvokeRequest, ReadError> read_posted_message_tree(std::string_view page_url,
                                                                 std::string_view text);

// options.headers of a posted message: an object of texts or a list of pairs
// (nothing when `options` is not an object).
Result<Headers> read_option_headers(const nlohmann::json& options);

// The command key from an endpoint address: "ipc://localhost/<key>" or
// "http(s)://ipc.localhost/<key>", percent-decoded.
Result<std::string> command_key_from_uri(std::string_view uri);

// Endpoint answers. Every one carries the CORS headers.
platform::PageResponse endpoint_answer(Result<Answer> answer);
platform::PageResponse endpoint_read_failure(const std::string& message);
// Whether `answer` goes beside the request for a call that named a bulk token.
bool goes_beside(const Result<Answer>& answer);
// The endpoint answer to a call whose bytes went beside it, under `token`.
platform::PageResponse endpoint_bulk_answer(std::string_view token);

// Writes `text` as a JavaScript string literal (safe inside any script).
std::string js_string(std::string_view text);

}  // namespace zv::bridge
