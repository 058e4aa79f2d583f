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
};

class HttpFetchFamily {
  public:
    HttpFetchFamily(std::shared_ptr<CookieStore> cookies, FetchOptions options = {});
    ~HttpFetchFamily();

    // The command handlers, for Bridge::register_family(kHttpFamily, …).
    std::map<std::string, bridge::CommandHandler> commands() const;

    const std::shared_ptr<CookieStore>& cookies() const;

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

// Saves the jar of the registered family; for the application's exit.
Result<void> save_cookies_at_exit();

}  // namespace zv::fetch
