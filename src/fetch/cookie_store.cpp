#include "fetch/cookie_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_file.hpp"

namespace zv::fetch {

namespace {

constexpr mode_t kCookieFileMode = 0600;  // the file holds session secrets

CookieTime now() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

Result<std::shared_ptr<CookieStore>> CookieStore::open(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());

    auto store = std::make_shared<CookieStore>();
    store->file_ = folder / kCookieFileName;
    int fd = ::open(store->file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kCookieFileMode);
    if (fd < 0) return fail("cannot open " + store->file_.string() + ": " + std::strerror(errno));
    // A file left readable by others by an older version is narrowed at once.
    (void)::fchmod(fd, kCookieFileMode);
    ::close(fd);

    if (auto jar = CookieJar::from_json(read_whole(store->file_))) store->jar_ = std::move(*jar);
    return store;
}

std::shared_ptr<CookieStore> CookieStore::in_memory() { return std::make_shared<CookieStore>(); }

void CookieStore::store_response_cookies(const url::Url& url,
                                         const std::vector<std::string>& set_cookies) {
    if (set_cookies.empty()) return;
    std::lock_guard lock(mutex_);
    const auto t = now();
    for (const auto& line : set_cookies) jar_.store(url, line, t);
    // A failed save is not the request's failure; the next save tries again.
    (void)save_locked();
}

std::string CookieStore::cookie_header(const url::Url& url) const {
    std::lock_guard lock(mutex_);
    return jar_.cookie_header(url, now());
}

Result<void> CookieStore::save() const {
    std::lock_guard lock(mutex_);
    return save_locked();
}

Result<void> CookieStore::save_locked() const {
    if (file_.empty()) return {};
    const std::string text =
        jar_.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return support::write_file_atomic(file_, text, {.mode = kCookieFileMode});
}

CookieJar CookieStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return jar_;
}

}  // namespace zv::fetch
