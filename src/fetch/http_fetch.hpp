#pragma once
// The HTTP fetch family ("plugin:http|…"): page script makes HTTP requests
// through the shell's own client, under the URL allow-list of its permission
// grants, with the persistent cookie jar. One request is driven by five commands:
//   fetch {clientConfig}       -> request id (the request starts at once)
//   fetch_send {rid}           -> response head {status, statusText, url, headers, rid}
//   fetch_read_body {rid}      -> raw bytes: next chunk + byte 0, or the single byte 1 at the end
//   fetch_cancel {rid}         -> null; a waiting or later fetch_send fails "Request canceled"
//   fetch_cancel_body {rid}    -> null; the rest of the body is dropped
// Ids belong to the web view that made them.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/commands.hpp"
#include "fetch/cookie_store.hpp"
#include "http/transfer.hpp"
#include "platform/shell.hpp"

namespace zv::fetch {

inline constexpr std::string_view kHttpFamily = "http";

struct FetchOptions {
    http::TransferOptions transfer;
    // Requests one web view may have started and not yet seen answered; more
    // are refused with a clear error until some are read or cancelled.
    std::size_t max_in_flight_per_view = 64;
    // An entry nobody has used for this long, and nobody waits on, is dropped.
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(2)};
    // How many cancelled request ids a web view remembers for a late fetch_send.
    std::size_t max_canceled_remembered = 256;
    // The User-Agent of a request whose page set none ("" sends none): some
    // services refuse requests without one.
    std::string user_agent;
};

class HttpFetchFamily {
  public:
    HttpFetchFamily(std::shared_ptr<CookieStore> cookies, FetchOptions options = {});
    ~HttpFetchFamily();

    // The command handlers, for Bridge::register_family(kHttpFamily, …).
    std::map<std::string, bridge::CommandHandler> commands() const;

    const std::shared_ptr<CookieStore>& cookies() const;

    // Drops every id of the web view and cancels its transfers (a new document, a closed window).
    void forget_view(const std::string& webview_label);
    // Ids the web view holds (requests and responses).
    std::size_t entry_count(const std::string& webview_label) const;
    // Cancels every transfer and waits for its thread; later requests fail.
    void stop();
    // Transfer threads still at work.
    std::size_t threads_running() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

// Start-up wiring: opens the cookie file in the local data folder of
// `identifier` (creating both when missing) and registers the family with the
// bridge. The family is registered in every case; when the cookie file cannot
// be opened the jar lives in memory only and the error says why.
Result<void> register_http_family(bridge::Bridge& bridge, platform::Shell& shell,
                                  std::string_view identifier, FetchOptions options = {});

// For the application's exit: stops the registered family's transfers (joining
// their threads) and saves its jar.
Result<void> stop_http_family_at_exit();

}  // namespace zv::fetch
