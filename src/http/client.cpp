#include "http/client.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>

#include "http/transfer.hpp"
#include "support/text.hpp"

namespace zv::http {
namespace {

// The transfer fails once its count exceeds this, so ten redirects are followed and the eleventh
// ends the request.
constexpr std::uint32_t kMaxRedirects = 10;

// Waits for one answer of a transfer callback. The promise is shared with the
// callback, which may still be returning when the waiter has moved on.
template <typename T>
struct Waiter {
    std::shared_ptr<std::promise<T>> promise = std::make_shared<std::promise<T>>();
    // Must stay declared after `promise`: members are initialised in declaration order, and this
    // one reads the other.
    std::future<T> future = promise->get_future();
    auto callback() {
        // A promise takes one value only, so each Waiter serves a single callback call. The call
        // may come from the transfer's thread, or from the caller's own when the answer is already
        // there.
        return [p = promise](T value) { p->set_value(std::move(value)); };
    }
    // Blocks until the callback has run. `get` empties the future, so call this once per Waiter.
    T wait() { return future.get(); }
};

}  // namespace

Result<Response> get(const Request& request) {
    const auto failure = [&](std::string_view why) {
        return fail("error sending request for url (" + request.url + "): " + std::string(why));
    };
    auto target = url::Url::parse(request.url);
    if (!target) return failure(target.error().message);
    if (target->scheme() != "http" && target->scheme() != "https")
        return failure("unsupported URL scheme " + std::string(target->scheme()));

    HttpRequest r;
    r.url = *target;
    r.headers = request.headers;
    if (!request.user_agent.empty()) r.headers.emplace_back("User-Agent", request.user_agent);
    r.max_redirections = kMaxRedirects;
    r.connect_timeout = request.connect_timeout;
    r.stall = request.stall;
    // Redirects are followed, but an https request never continues over plain http.
    RedirectCheck check = [secure =
                               target->scheme() == "https"](const url::Url& next) -> Result<void> {
        if (secure && next.scheme() != "https")
            return fail("refusing a redirect from https to " + std::string(next.scheme()));
        return {};
    };
    TransferOptions options;
    options.tls = request.tls;
    options.decompress = false;
    // The transfer's thread is joined before this returns, whatever happens.
    TransferThreads threads;
    auto transfer = HttpTransfer::start(threads, std::move(r), nullptr, std::move(check), options);

    Waiter<Result<ResponseHead>> head;
    transfer->on_head(head.callback());
    auto received = head.wait();
    if (!received) return failure(received.error().message);

    Response response;
    response.status = received->status;
    response.reason = std::string(reason_phrase(response.status));
    response.headers = std::move(received->headers);
    if (auto length = find_header(response.headers, "content-length"))
        response.content_length = parse_content_length(*length);
    const std::string too_large = "the response body is larger than the limit of " +
                                  std::to_string(request.max_body) + " bytes";
    if (response.content_length && *response.content_length > request.max_body)
        return failure(too_large);
    if (response.content_length)
        response.body.reserve(static_cast<std::size_t>(*response.content_length));
    for (;;) {
        Waiter<Result<std::optional<std::vector<std::uint8_t>>>> chunk;
        transfer->next_chunk(chunk.callback());
        auto piece = chunk.wait();
        if (!piece) return failure(piece.error().message);
        if (!*piece) break;
        if ((*piece)->size() > request.max_body - response.body.size()) return failure(too_large);
        response.body.insert(response.body.end(), (*piece)->begin(), (*piece)->end());
    }
    return response;
}

// Views string literals, so the result stays valid for the whole run.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            // The leading "<" matters: `status_text` in transfer.cpp tests for it to report an
            // empty text, so no real phrase may begin with it.
            return "<unknown status code>";
    }
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        // The first match wins when a name is repeated.
        if (text::ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Drops a single sign: "+5" gives 5, "++5" fails on the second sign, and a lone "+" is caught
    // as empty below.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `n * 10 + d` cannot wrap. With n at 1844674407370955161, a
        // digit of 5 gives exactly UINT64_MAX and passes; a 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace zv::http
