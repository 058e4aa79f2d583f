#pragma once
// One HTTP request run by libcurl on a thread of its own: it follows redirects
// itself (so every hop is checked against the caller's allow-list and carries
// the caller's cookies), hands out the response head once, then the body in
// chunks as the reader asks for them. The transfer can be cancelled at any
// moment; whoever waits is answered at once. The only place that drives libcurl.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::http {

inline constexpr std::string_view kRequestCanceled = "Request canceled";
inline constexpr std::string_view kTooManyRedirects = "too many redirects";
inline constexpr std::string_view kBodyAbandoned =
    "response body abandoned: nobody read it in time";

struct ProxyAuth {
    std::string username;
    std::string password;
};
struct ProxySetting {
    std::string url;
    std::optional<ProxyAuth> basic_auth;
    std::optional<std::string> no_proxy;
};
struct ProxyConfig {
    std::optional<ProxySetting> all, http, https;
};

struct HttpRequest {
    std::string method = "GET";
    url::Url url;
    Headers headers;  // sent as given (the caller filters what a page may not set)
    std::optional<std::vector<std::uint8_t>> body;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // None: a transfer may wait on its server for as long as it lasts.
    std::optional<StallLimits> stall;
    // How many redirects to follow; 0 hands the redirect itself back.
    std::optional<std::uint32_t> max_redirections;
    // When present, only these proxies apply; otherwise libcurl's environment defaults.
    std::optional<ProxyConfig> proxy;
};

// Where a transfer's cookies come from and go to (a cookie jar).
class CookieHandler {
  public:
    virtual ~CookieHandler() = default;
    // The Cookie header value for a request to `url`, "" when none.
    virtual std::string cookie_header(const url::Url& url) const = 0;
    // The Set-Cookie values of one response to a request for `url`.
    virtual void store_response_cookies(const url::Url& url,
                                        const std::vector<std::string>& set_cookies) = 0;
};

// How transfers run; the owner's own settings, never a page's.
struct TransferOptions {
    TlsOptions tls;
    // Whether to ask for and undo a Content-Encoding (a browser does; a file
    // download wants the bytes as served).
    bool decompress = true;
    // Redirects followed when the request does not say.
    std::uint32_t default_max_redirections = 20;
    // The most body bytes one read hands out. Large, because every read is a
    // round trip through the page bridge; the blocks come from and go back to
    // support::SpareBlocks, so their pages are not faulted in afresh for each
    // body (fresh pages cost more than the copy into them). Half of
    // max_buffered, so the download runs on while the reader holds one block.
    std::size_t max_chunk = 4 << 20;
    // The most body bytes held for a slow reader before the download pauses.
    std::size_t max_buffered = 8 << 20;
    // How long bytes short of a full chunk wait for more before a reader gets them.
    std::chrono::milliseconds flush_delay{2};
    // How long a full buffer waits for a reader before the body counts as
    // abandoned: its bytes are dropped and its thread ends.
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::string status_text;
    std::string url;  // after redirects
    Headers headers;  // names in lower case, one pair per value
};

// Decides whether a redirect may go to `target`; an error stops the request with its message.
using RedirectCheck = std::function<Result<void>(const url::Url& target)>;

class HttpTransfer;
struct TransferState;  // what a transfer and its thread share

// Owns the threads transfers run on, so that none outlives its owner: stopping
// cancels what still runs and joins every thread. Finished threads are joined
// as new ones start.
class TransferThreads {
  public:
    TransferThreads() = default;
    ~TransferThreads();  // stop()
    TransferThreads(const TransferThreads&) = delete;
    TransferThreads& operator=(const TransferThreads&) = delete;

    // Cancels every transfer still running and waits for its thread; later
    // transfers fail at once.
    void stop();
    // Threads whose transfer has not finished yet.
    std::size_t running() const;

  private:
    friend class HttpTransfer;
    struct Worker {
        std::thread thread;
        std::shared_ptr<TransferState> state;
        std::shared_ptr<std::atomic<bool>> done;
    };
    Result<void> spawn(std::shared_ptr<TransferState> state, std::function<void()> work);
    void reap_locked();

    mutable std::mutex mutex_;
    std::vector<Worker> workers_;
    bool stopped_ = false;
};

class HttpTransfer {
  public:
    using HeadCallback = std::function<void(Result<ResponseHead>)>;
    // A chunk, or nothing once the body has ended.
    using ChunkCallback = std::function<void(Result<std::optional<std::vector<std::uint8_t>>>)>;

    // Starts the request on a new thread of `threads`.
    static std::shared_ptr<HttpTransfer> start(TransferThreads& threads, HttpRequest request,
                                               std::shared_ptr<CookieHandler> cookies,
                                               RedirectCheck redirect_check,
                                               const TransferOptions& options);
    // A response that is already complete (answered without the network).
    static std::shared_ptr<HttpTransfer> completed(ResponseHead head,
                                                   std::vector<std::uint8_t> body,
                                                   const TransferOptions& options);

    // Dropping the last handle cancels the transfer.
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Calls `done` once with the head, the failure, or "Request canceled" -
    // right away when that is already known, else from the transfer's thread.
    void on_head(HeadCallback done);
    // Calls `done` once with up to max_chunk bytes, the end, or a failure.
    // Several reads may wait; they are answered in order.
    void next_chunk(ChunkCallback done);
    // Stops the transfer; everything waiting gets "Request canceled".
    void cancel();
    bool canceled() const;

    using State = TransferState;

  private:
    explicit HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace zv::http
