#pragma once
// The one cookie jar of the fetch family, shared by every request in flight and
// kept in the ".cookies" file of the local data folder so that a signed-in
// session survives a restart. One mutex guards the jar; a saver thread writes a
// copy of it at most about once a second after a change, so a request never
// waits for the disk.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fetch/cookie_jar.hpp"
#include "http/transfer.hpp"
#include "support/error.hpp"
#include "url/url.hpp"

namespace zv::fetch {

inline constexpr std::string_view kCookieFileName = ".cookies";

class CookieStore final : public http::CookieHandler {
  public:
    // Creates `folder` and an empty cookie file when missing, then loads the
    // file: expired cookies are pruned, implausible records dropped. A file that
    // cannot be read (or is a symbolic link, or too large) is moved aside to
    // ".cookies.corrupt-<unix time>" with one log line, and the jar starts
    // empty; only a folder or file that cannot be created is an error.
    static Result<std::shared_ptr<CookieStore>> open(const std::filesystem::path& folder);

    // A jar that is never written anywhere (requests made before the file is known).
    static std::shared_ptr<CookieStore> in_memory();

    // Stores the cookies of one response to a request for `url`; the saver
    // writes them soon after. A failed save keeps the cookies in memory.
    void store_response_cookies(const url::Url& url,
                                const std::vector<std::string>& set_cookies) override;

    // The Cookie header value for a request to `url`, "" when none.
    std::string cookie_header(const url::Url& url) const override;

    // Writes the whole jar now, expired cookies left out (atomic replace,
    // owner-only permissions); for the exit.
    Result<void> save() const;

    ~CookieStore() override;

    CookieJar snapshot() const;
    const std::filesystem::path& file() const { return file_; }

  private:
    void save_loop();

    mutable std::mutex mutex_;
    CookieJar jar_;
    mutable bool dirty_ = false;  // changed since the last save began
    mutable std::mutex save_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;       // under mutex_
    std::filesystem::path file_;  // empty: in memory only
    std::thread saver_;           // joined by the destructor before the rest goes
};

}  // namespace zv::fetch
