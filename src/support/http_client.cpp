/*
 * Performs blocking HTTP GET requests through libcurl's easy interface and holds the header and
 * length helpers that go with them. `get` sets up a fresh handle for the call, and libcurl hands
 * header lines and body bytes to two callbacks that fill one Transfer on `get`'s stack. Status and
 * reason are added once the transfer has ended. A transport failure comes back as an error, while
 * a 404 or 500 is an ordinary Response whose status the caller has to check.
 */
#include "support/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace zv::http {
namespace {

// Caps only the memory set aside up front from a declared length. A longer body still arrives in
// full, growing the vector as it comes.
constexpr std::uint64_t kMaxReserve = 256ull * 1024 * 1024;

// call_once makes concurrent first requests wait until the global setup is done, so no handle is
// created before it.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The size test comes first because this form of std::equal reads as many characters from `b` as
// `a` has. The casts matter too: std::tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into `s`, so the result lives no longer than the input. Line ends are cut at the
// back only, where libcurl leaves them on a header line.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What both callbacks write to, reached through their `user` pointer. It has to outlive
// curl_easy_perform.
struct Transfer {
    Response response;
};

// Called once per chunk, so it appends. Returning a number other than size * count would make
// libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response.body.insert(t->response.body.end(), data, data + size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (redirect hop or interim 1xx): keep only the last one's headers.
        t->response.headers.clear();
        // Without this, a redirect hop's length would be reported for a final response that
        // declares none.
        t->response.content_length.reset();
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    // Name and value are copied because libcurl's buffer is valid only during this call.
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (iequals(name, "content-length")) {
        // A repeated header replaces the earlier length, and an unreadable one clears it. The raw
        // text is still stored in the header list below.
        t->response.content_length = parse_content_length(value);
        if (t->response.content_length)
            t->response.body.reserve(
                static_cast<size_t>(std::min(*t->response.content_length, kMaxReserve)));
    }
    t->response.headers.emplace_back(std::move(name), std::move(value));
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Steps run in a fixed order: global setup, handle, header list, options, transfer, status. Handle
// and list are owned by unique_ptrs, so the early returns free them.
Result<Response> get(const Request& request) {
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("could not create an HTTP client");
    CURL* h = curl.get();

    Transfer transfer;
    // Zeroed so that an empty buffer after a failure means libcurl wrote no detail.
    char errbuf[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        // Append returns the head of the list, which after the first header is the pointer already
        // owned. Ownership is therefore released before reset, which would otherwise free the list
        // it is about to keep. When append fails, the old list is still owned and gets freed on
        // return.
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (!next) return fail("could not build the request headers");
        (void)header_list.release();
        header_list.reset(next);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals, which act on the whole process and do not suit a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, but an https request never continues over plain http.
    const bool secure = request.url.size() >= 6 && iequals(request.url.substr(0, 6), "https:");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    if (!request.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // libcurl copies string options but not this list, so `header_list` must stay alive until the
    // transfer is over.
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (request.tls.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.tls.ca_file->c_str());
    // Two separate checks: this one covers the certificate chain, the next whether the certificate
    // names the host. Turning one off leaves the other on; 2 is the value that demands a matching
    // name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER,
                     request.tls.dangerous_accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST,
                     request.tls.dangerous_accept_invalid_hostnames ? 0L : 2L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        std::string message = "error sending request for url (" + request.url + "): ";
        // Prefers the detailed message of this transfer and falls back to the generic text for the
        // code.
        message += errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
        return fail(std::move(message));
    }
    // libcurl writes a long through this pointer, so an int here would be overrun where long is
    // wider.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    // The reason comes from the table below, not from the server, as HTTP/2 sends none.
    transfer.response.reason = std::string(reason_phrase(transfer.response.status));
    // The move is spelled out because a member of a local is not moved implicitly, and the body
    // may be large.
    return std::move(transfer.response);
}

// The views point at string literals and stay valid for the whole run. A code outside the table,
// such as 299, gets the text for unknown codes.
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
            return "<unknown status code>";
    }
}

// Returns a copy of the first match in list order; later headers of the same name are ignored.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

// Accepts digits with at most one leading plus. An empty value, a lone `+` or a list such as `12,
// 12` gives nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `n` cannot wrap. With n = 1844674407370955161, a next digit
        // of 5 gives exactly UINT64_MAX and passes, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace zv::http
