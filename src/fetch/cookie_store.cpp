#include "fetch/cookie_store.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/atomic_file.hpp"
#include "support/file_ops.hpp"
#include "support/private_folder.hpp"
#include "support/text.hpp"
#include "support/utf8_path.hpp"

namespace zv::fetch {

namespace {

constexpr mode_t kCookieFileMode = 0600;  // the file holds session secrets
// Far above a full jar (3000 cookies of at most 4 KiB each).
constexpr std::uint64_t kMaxCookieFileBytes = 16 << 20;
constexpr auto kSaveDelay = std::chrono::seconds(1);

CookieTime now() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Reads the whole file, or says why it is not a cookie file we may read: the
// name itself is opened, never what a symbolic link points at.
Result<std::string> read_cookie_file(const std::filesystem::path& path, bool* unusable) {
    *unusable = false;
    namespace file_ops = support::file_ops;
    auto file = file_ops::open_or_create_no_follow(path, {kCookieFileMode});
    if (!file) {
        if (file.error().failure == file_ops::Failure::SymbolicLink) {
            *unusable = true;
            return fail("it is a symbolic link");
        }
        return fail("cannot open " + support::utf8_from_path(path) + ": " + file.error().message);
    }
    const auto info = file->info();
    if (!info || !info->regular) {
        *unusable = true;
        return fail("it is not a regular file");
    }
    if (info->size > kMaxCookieFileBytes) {
        *unusable = true;
        return fail("it is larger than " + std::to_string(kMaxCookieFileBytes) + " bytes");
    }
    // A file left readable by others by an older version is narrowed at once.
    (void)file->make_owner_only();
    std::string text(static_cast<std::size_t>(info->size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const auto n = file->read(
            std::span(reinterpret_cast<std::uint8_t*>(text.data()) + got, text.size() - got));
        if (!n || *n == 0) break;
        got += *n;
    }
    text.resize(got);
    return text;
}

// Keeps what cannot be read for the user to look at, out of the way of the next save.
void move_aside(const std::filesystem::path& path, const std::string& why) {
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::filesystem::path aside = path;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    std::fprintf(stderr, "cookies: %s is unreadable (%s); %s\n",
                 support::utf8_from_path(path).c_str(), text::quote_outside(why).c_str(),
                 ec ? ("could not move it aside: " + ec.message()).c_str()
                    : ("moved to " + support::utf8_from_path(aside.filename()) + ", starting empty")
                          .c_str());
}

}  // namespace

Result<std::shared_ptr<CookieStore>> CookieStore::open(const std::filesystem::path& folder) {
    if (auto made = support::make_private_folder(folder); !made)
        return std::unexpected(made.error());

    auto store = std::make_shared<CookieStore>();
    store->file_ = folder / kCookieFileName;
    bool unusable = false;
    auto text = read_cookie_file(store->file_, &unusable);
    if (!text && !unusable) return std::unexpected(text.error());
    bool moved = false;
    if (!text) {
        move_aside(store->file_, text.error().message);
        moved = true;
    } else if (auto jar = CookieJar::from_json(*text)) {
        store->jar_ = std::move(*jar);
        store->jar_.prune(now());
    } else if (!text->empty()) {
        move_aside(store->file_, jar.error().message);
        moved = true;
    }
    if (moved) {
        // A fresh, empty, owner-only file in place of what was moved aside.
        if (auto made = support::write_file_atomic(store->file_, "[]", {.mode = kCookieFileMode});
            !made)
            return std::unexpected(made.error());
    }
    // std::jthread and std::stop_token are not in every standard library we
    // build against (libc++ 16 has them only as experimental).
    store->saver_ = std::thread([raw = store.get()] { raw->save_loop(); });
    return store;
}

std::shared_ptr<CookieStore> CookieStore::in_memory() { return std::make_shared<CookieStore>(); }

CookieStore::~CookieStore() {
    if (!saver_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    saver_.join();
    bool pending = false;
    {
        std::lock_guard lock(mutex_);
        pending = dirty_;
    }
    if (pending) (void)save();  // what the saver had not written yet
}

void CookieStore::store_response_cookies(const url::Url& url,
                                         const std::vector<std::string>& set_cookies) {
    if (set_cookies.empty()) return;
    {
        std::lock_guard lock(mutex_);
        const auto t = now();
        for (const auto& line : set_cookies) jar_.store(url, line, t);
        dirty_ = true;
    }
    // The file is written by the saver, never on the request's path.
    wake_.notify_all();
}

std::string CookieStore::cookie_header(const url::Url& url) const {
    std::lock_guard lock(mutex_);
    return jar_.cookie_header(url, now());
}

void CookieStore::save_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [&] { return dirty_ || stopping_; });
        if (stopping_) break;
        // Changes close together are written once.
        wake_.wait_for(lock, kSaveDelay, [&] { return stopping_; });
        if (stopping_) break;
        lock.unlock();
        (void)save();
        lock.lock();
    }
}

Result<void> CookieStore::save() const {
    if (file_.empty()) return {};
    // One writer at a time; the jar's mutex is held only for the copy.
    std::lock_guard writing(save_mutex_);
    CookieJar copy;
    {
        std::lock_guard lock(mutex_);
        copy = jar_;
        dirty_ = false;
    }
    copy.prune(now());
    const std::string text =
        copy.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    auto written = support::write_file_atomic(file_, text, {.mode = kCookieFileMode});
    if (!written) {
        std::lock_guard lock(mutex_);
        dirty_ = true;  // the next change tries again
    }
    return written;
}

CookieJar CookieStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return jar_;
}

}  // namespace zv::fetch
