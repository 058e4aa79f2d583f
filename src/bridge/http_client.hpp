#pragma once
// One HTTP request of the fetch family, run by libcurl on a thread of its own:
// it follows redirects itself (so every hop is checked against the caller's
// allow-list and carries the jar's cookies), hands out the response head once,
// then the body in chunks as the page asks for them. The transfer can be
// cancelled at any moment; whoever waits is answered at once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/cookie_store.hpp"
#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::bridge {

inline constexpr std::string_view kRequestCanceled = "Request canceled";
inline constexpr std::string_view kTooManyRedirects = "too many redirects";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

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
    HeaderList headers;  // sent as given (the caller filters what a page may not set)
    std::optional<std::vector<std::uint8_t>> body;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // How many redirects to follow; 0 hands the redirect itself back.
    std::optional<std::uint32_t> max_redirections;
    // When present, only these proxies apply; otherwise libcurl's environment defaults.
    std::optional<ProxyConfig> proxy;
};

// How the family's transfers run; the family's own settings, never a page's.
struct TransferOptions {
    // Certificate authorities to trust instead of the system's (a test CA).
    std::optional<std::filesystem::path> ca_file;
    // Redirects followed when the request does not say.
    std::uint32_t default_max_redirections = 20;
    // The most body bytes one read hands out.
    std::size_t max_chunk = 1 << 20;
    // The most body bytes held for a slow reader before the download pauses.
    std::size_t max_buffered = 8 << 20;
    // How long bytes short of a full chunk wait for more before a reader gets them.
    std::chrono::milliseconds flush_delay{2};
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::string status_text;
    std::string url;     // after redirects
    HeaderList headers;  // names in lower case, one pair per value
};

// Decides whether a redirect may go to `target`; an error stops the request with its message.
using RedirectCheck = std::function<Result<void>(const url::Url& target)>;

class HttpTransfer {
  public:
    using HeadCallback = std::function<void(Result<ResponseHead>)>;
    // A chunk, or nothing once the body has ended.
    using ChunkCallback = std::function<void(Result<std::optional<std::vector<std::uint8_t>>>)>;

    // Starts the request on a new thread.
    static std::shared_ptr<HttpTransfer> start(HttpRequest request,
                                               std::shared_ptr<CookieStore> cookies,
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

    struct State;

  private:
    explicit HttpTransfer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace zv::bridge
