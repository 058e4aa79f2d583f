#pragma once
// The one cookie jar of the fetch family, shared by every request in flight and
// kept in the ".cookies" file of the local data folder so that a signed-in
// session survives a restart. One mutex guards the jar; it is also held while the
// file is written, so a save always shows a state the jar really had.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    // file. Content that cannot be read gives an empty jar (the next save
    // replaces it); only a folder or file that cannot be created is an error.
    static Result<std::shared_ptr<CookieStore>> open(const std::filesystem::path& folder);

    // A jar that is never written anywhere (requests made before the file is known).
    static std::shared_ptr<CookieStore> in_memory();

    // Stores the cookies of one response to a request for `url` and saves the
    // jar when there were any. A failed save keeps the cookies in memory.
    void store_response_cookies(const url::Url& url,
                                const std::vector<std::string>& set_cookies) override;

    // The Cookie header value for a request to `url`, "" when none.
    std::string cookie_header(const url::Url& url) const override;

    // Writes the whole jar (atomic replace, owner-only permissions).
    Result<void> save() const;

    CookieJar snapshot() const;
    const std::filesystem::path& file() const { return file_; }

  private:
    Result<void> save_locked() const;

    mutable std::mutex mutex_;
    CookieJar jar_;
    std::filesystem::path file_;  // empty: in memory only
};

}  // namespace zv::fetch
