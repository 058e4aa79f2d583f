#include "http/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "http/content_coding.hpp"
#include "support/spare_blocks.hpp"
#include "support/text.hpp"

namespace zv::http {

namespace {

// The standard reason phrase, or nothing for a code without one (as fetch() reports it).
std::string_view status_text(unsigned status) {
    const auto phrase = reason_phrase(static_cast<int>(status));
    return phrase.starts_with('<') ? std::string_view() : phrase;
}

constexpr long kReceiveBufferSize = 512 * 1024;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Header bytes are Latin-1 to a page (as in a browser); the head travels as JSON,
// which needs UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return text::ascii_lower(h.first) == name; });
}

void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const auto& h) {
        const auto n = text::ascii_lower(h.first);
        return std::find(names.begin(), names.end(), n) != names.end();
    });
}

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The one length all Content-Length values of a response give, as fetch()
// extracts it: several different values (a list in one header, or several
// headers) are a framing error, which no length could resolve safely.
Result<void> check_content_length(const Headers& headers) {
    std::optional<std::string> seen;
    for (const auto& [name, value] : headers) {
        if (name != "content-length") continue;
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            const std::string item(trim_ows(rest.substr(0, comma)));
            if (seen && *seen != item)
                return fail("the response has conflicting Content-Length values (" + *seen + ", " +
                            item + ")");
            seen = item;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return {};
}

const ProxySetting* proxy_for(const ProxyConfig& config, const url::Url& target) {
    const auto& specific = target.scheme() == "https" ? config.https : config.http;
    if (specific) return &*specific;
    if (config.all) return &*config.all;
    return nullptr;
}

}  // namespace

struct TransferState {
    explicit TransferState(TransferOptions o) : options(std::move(o)) {}

    const TransferOptions options;
    std::atomic<bool> cancel_requested{false};

    std::mutex mutex;
    std::condition_variable room;  // the download waits here while the reader lags
    CURLM* multi = nullptr;        // while the transfer loop runs; woken on news for it
    // When the transfer loop's current wait ends at the latest; a reader only
    // wakes the loop when a partial block falls due before that.
    std::chrono::steady_clock::time_point loop_wakes_at{};

    void wake_locked() {
        if (multi) curl_multi_wakeup(multi);
    }

    // Called by the transfer loop after each wait.
    void flush_due() {
        Delivery d;
        {
            std::lock_guard lock(mutex);
            serve_readers_locked(d);
        }
        run(d);
    }
    std::chrono::milliseconds flush_wait() {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        const auto wait = flush_wait_locked(now);
        loop_wakes_at = now + wait;
        return wait;
    }

    enum class Phase { Waiting, Head, Failed, Canceled };
    Phase phase = Phase::Waiting;
    ResponseHead head;
    std::string failure;  // Failed: before the head
    std::vector<HttpTransfer::HeadCallback> head_waiters;

    // Body bytes in blocks of at most max_chunk, each with room for one more
    // byte, so that a block is handed to the page as it is, with its end marker
    // appended in place: the bytes are copied once, from libcurl's buffer.
    std::deque<std::vector<std::uint8_t>> blocks;
    std::size_t buffered = 0;
    // The body bytes still to come when the server announced a length: a
    // block reserves no more than that, so a short body does not hold a
    // whole block's worth of memory.
    std::optional<std::uint64_t> announced_left;
    // When the last block got its first byte: a block that is not full yet is
    // handed out once it is options.flush_delay old, so a reader gets large
    // chunks from a fast server and prompt ones from a slow one.
    std::chrono::steady_clock::time_point last_block_started;
    bool body_done = false;
    std::optional<std::string> body_failure;
    std::deque<HttpTransfer::ChunkCallback> chunk_waiters;

    using Delivery = std::vector<std::function<void()>>;

    // Runs the deliveries collected under the lock, after it is released.
    static void run(Delivery& d) {
        for (auto& f : d) f();
    }

    std::vector<std::uint8_t> take_chunk_locked() {
        std::vector<std::uint8_t> out = std::move(blocks.front());
        blocks.pop_front();
        buffered -= out.size();
        return out;
    }

    void append_locked(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (blocks.empty() || blocks.back().size() >= options.max_chunk) {
                std::size_t room = options.max_chunk;
                if (announced_left && *announced_left >= size)
                    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *announced_left));
                blocks.push_back(support::SpareBlocks::shared().take(room + 1));
                last_block_started = std::chrono::steady_clock::now();
            }
            auto& block = blocks.back();
            const std::size_t take = std::min(size, options.max_chunk - block.size());
            block.insert(block.end(), data, data + take);
            data += take;
            size -= take;
            buffered += take;
            if (announced_left) *announced_left -= std::min<std::uint64_t>(*announced_left, take);
        }
    }

    // Whether the front block may go to a reader now.
    bool front_ready_locked(std::chrono::steady_clock::time_point now) const {
        if (blocks.size() > 1 || body_done || body_failure) return true;
        return blocks.front().size() >= options.max_chunk ||
               now - last_block_started >= options.flush_delay;
    }

    // How long the transfer loop may sleep before a waiting reader is due a
    // partial block.
    std::chrono::milliseconds flush_wait_locked(std::chrono::steady_clock::time_point now) const {
        constexpr std::chrono::milliseconds kIdle{1000};
        if (chunk_waiters.empty() || buffered == 0) return kIdle;
        const auto due = last_block_started + options.flush_delay;
        if (due <= now) return std::chrono::milliseconds{0};
        return std::chrono::ceil<std::chrono::milliseconds>(due - now);
    }

    void serve_readers_locked(Delivery& d) {
        bool freed = false;
        const auto now = std::chrono::steady_clock::now();
        while (!chunk_waiters.empty()) {
            Result<std::optional<std::vector<std::uint8_t>>> answer;
            if (phase == Phase::Canceled) {
                answer = fail(std::string(kRequestCanceled));
            } else if (phase == Phase::Failed) {
                answer = fail(failure);
            } else if (buffered > 0) {
                if (!front_ready_locked(now)) break;
                answer = std::optional(take_chunk_locked());
                freed = true;
            } else if (body_failure) {
                answer = fail(*body_failure);
            } else if (body_done) {
                answer = std::optional<std::vector<std::uint8_t>>();
            } else {
                break;
            }
            auto cb = std::move(chunk_waiters.front());
            chunk_waiters.pop_front();
            d.push_back(
                [cb = std::move(cb), a = std::move(answer)]() mutable { cb(std::move(a)); });
        }
        if (freed) room.notify_all();
    }

    void serve_head_waiters_locked(Delivery& d) {
        if (phase == Phase::Waiting) return;
        for (auto& cb : head_waiters) {
            Result<ResponseHead> answer = phase == Phase::Head ? Result<ResponseHead>(head)
                                          : phase == Phase::Failed
                                              ? fail(failure)
                                              : fail(std::string(kRequestCanceled));
            d.push_back(
                [cb = std::move(cb), a = std::move(answer)]() mutable { cb(std::move(a)); });
        }
        head_waiters.clear();
    }

    void publish_head(ResponseHead h) {
        Delivery d;
        {
            std::lock_guard lock(mutex);
            if (phase != Phase::Waiting) return;
            phase = Phase::Head;
            head = std::move(h);
            serve_head_waiters_locked(d);
        }
        run(d);
    }

    void fail_request(std::string message) {
        Delivery d;
        {
            std::lock_guard lock(mutex);
            if (phase == Phase::Waiting) {
                phase = Phase::Failed;
                failure = std::move(message);
            } else if (phase == Phase::Head && !body_done && !body_failure) {
                body_failure = std::move(message);
            }
            serve_head_waiters_locked(d);
            serve_readers_locked(d);
        }
        run(d);
    }

    void end_body() {
        Delivery d;
        {
            std::lock_guard lock(mutex);
            body_done = true;
            serve_readers_locked(d);
        }
        run(d);
    }

    // Returns false when the transfer was cancelled while waiting for room, or
    // when nobody read for so long that the body counts as abandoned: its bytes
    // are dropped and the thread ends rather than wait for a reader forever.
    // The body's length as the server announced it, before its first byte.
    void announce_length(std::uint64_t length) {
        std::lock_guard lock(mutex);
        announced_left = length;
    }

    bool push_body(const char* data, std::size_t size) {
        Delivery d;
        bool keep_going = true;
        {
            std::unique_lock lock(mutex);
            const bool room_made = room.wait_for(lock, options.idle_timeout, [&] {
                return buffered < options.max_buffered || phase == Phase::Canceled;
            });
            if (phase == Phase::Canceled) return false;
            if (room_made) {
                append_locked(reinterpret_cast<const std::uint8_t*>(data), size);
            } else {
                blocks.clear();
                buffered = 0;
                body_failure = std::string(kBodyAbandoned);
                keep_going = false;
            }
            serve_readers_locked(d);
        }
        run(d);
        return keep_going;
    }

    void cancel() {
        cancel_requested = true;
        Delivery d;
        {
            std::lock_guard lock(mutex);
            if (phase == Phase::Canceled) return;
            phase = Phase::Canceled;
            blocks.clear();
            buffered = 0;
            serve_head_waiters_locked(d);
            serve_readers_locked(d);
            wake_locked();
        }
        room.notify_all();
        run(d);
    }
};

namespace {

// What one request/response exchange (one hop of a redirect chain) sees.
struct Hop {
    HttpTransfer::State* state = nullptr;
    CURL* easy = nullptr;
    std::shared_ptr<CookieHandler> cookies;
    url::Url url;
    bool may_follow = false;

    unsigned status = 0;
    Headers headers;
    std::vector<std::string> set_cookies;
    bool head_done = false;  // the final header block has been read
    bool following = false;  // this response is a redirect we follow; its body is skipped
    std::string location;
    std::optional<std::string> callback_failure;  // what ended the exchange from inside a callback
    bool decode = false;                          // the client asked for content codings
    std::unique_ptr<ContentDecoder> decoder;      // the body's codings, when it undoes them
};

// False when the head is unusable; the reason is in callback_failure.
bool finish_header_block(Hop& hop) {
    hop.head_done = true;
    if (auto framing = check_content_length(hop.headers); !framing) {
        hop.callback_failure = framing.error().message;
        return false;
    }
    if (hop.cookies) hop.cookies->store_response_cookies(hop.url, hop.set_cookies);
    if (hop.may_follow && is_redirect(hop.status)) {
        for (const auto& [name, value] : hop.headers) {
            if (name == "location") {
                hop.following = true;
                hop.location = value;
                break;
            }
        }
        if (hop.following) return true;
    }
    // The announced length counts the bytes as sent; decoded ones may be more.
    curl_off_t length = -1;
    const bool encoded = std::any_of(hop.headers.begin(), hop.headers.end(),
                                     [](const auto& h) { return h.first == "content-encoding"; });
    if (hop.easy && !encoded &&
        curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        hop.state->announce_length(static_cast<std::uint64_t>(length));
    if (hop.decode && encoded && hop.status != 204 && hop.status != 304) {
        std::vector<std::string> values;
        for (const auto& [name, value] : hop.headers)
            if (name == "content-encoding") values.push_back(value);
        hop.decoder = ContentDecoder::for_codings(content_codings(values));
    }
    ResponseHead head;
    head.status = static_cast<std::uint16_t>(hop.status);
    head.status_text = std::string(status_text(hop.status));
    url::Url response_url = hop.url;  // a response's URL has no fragment
    response_url.set_hash("");
    head.url = response_url.href();
    head.headers.reserve(hop.headers.size());
    for (const auto& [name, value] : hop.headers)
        head.headers.emplace_back(latin1_to_utf8(name), latin1_to_utf8(value));
    hop.state->publish_head(std::move(head));
    return true;
}

size_t read_header(Hop& hop, char* buffer, size_t size, size_t count) {
    const size_t length = size * count;
    if (hop.head_done) return length;  // trailers
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        hop.headers.clear();
        hop.set_cookies.clear();
        hop.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            unsigned code = 0;
            std::size_t i = space + 1;
            for (; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + static_cast<unsigned>(line[i] - '0');
            hop.status = code;
        }
        return length;
    }
    if (line.empty()) {
        if (hop.status >= 100 && hop.status < 200) return length;  // interim response
        return finish_header_block(hop) ? length : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {
        // An obsolete folded continuation of the previous header.
        hop.headers.back().second += " " + std::string(trim_ows(line));
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name = text::ascii_lower(trim_ows(line.substr(0, colon)));
    std::string value(trim_ows(line.substr(colon + 1)));
    if (name.empty()) return length;
    if (name == "set-cookie") hop.set_cookies.push_back(value);
    hop.headers.emplace_back(std::move(name), std::move(value));
    return length;
}

size_t read_body(Hop& hop, char* data, size_t size, size_t count) {
    const size_t length = size * count;
    if (hop.following) return length;  // the body of a redirect we follow is not wanted
    if (!hop.head_done && !finish_header_block(hop)) return 0;
    if (!hop.decoder) return hop.state->push_body(data, length) ? length : 0;
    auto decoded = hop.decoder->feed(std::string_view(data, length), [&](const char* d, size_t n) {
        return hop.state->push_body(d, n);
    });
    if (decoded) return length;
    if (!decoded.error().message.empty()) hop.callback_failure = decoded.error().message;
    return 0;
}

// libcurl calls these from C: nothing may propagate out of them. A failure
// inside (memory, a callback of ours) ends the transfer with its message.
template <auto Read>
size_t guarded(char* data, size_t size, size_t count, void* user) noexcept {
    auto& hop = *static_cast<Hop*>(user);
    try {
        return Read(hop, data, size, count);
    } catch (const std::exception& e) {
        hop.callback_failure = e.what();
    } catch (...) {
        hop.callback_failure = "unexpected failure";
    }
    return 0;  // makes libcurl stop the transfer
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append_header(Slist& list, const std::string& name, const std::string& value) {
    // libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list.reset(curl_slist_append(list.release(), line.c_str()));
}

void remove_default_header(Slist& list, const char* name) {
    list.reset(curl_slist_append(list.release(), (std::string(name) + ":").c_str()));
}

// Runs one exchange to its end. A multi handle rather than a blocking perform,
// so that the loop can be woken at once by a cancel and can hand a reader the
// bytes that have been waiting long enough.
CURLcode perform(HttpTransfer::State& state, CURLM* multi, CURL* easy) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            break;
        }
        if (state.cancel_requested) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        const auto wait = state.flush_wait();
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        state.flush_due();
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

void run_exchanges(const std::shared_ptr<HttpTransfer::State>& state, HttpRequest request,
                   std::shared_ptr<CookieHandler> cookies, RedirectCheck redirect_check) {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        state->fail_request("cannot create an HTTP transfer");
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        state->multi = multi;
    }
    const std::uint32_t max_redirects =
        request.max_redirections.value_or(state->options.default_max_redirections);
    std::uint32_t redirects = 0;
    url::Url current = request.url;
    // The overall bound holds for the request, not for each hop.
    const auto started = std::chrono::steady_clock::now();

    for (;;) {
        Hop hop;
        hop.state = state.get();
        hop.easy = easy;
        hop.cookies = cookies;
        hop.url = current;
        hop.may_follow = max_redirects > 0;
        hop.decode = state->options.decompress;

        char errors[CURL_ERROR_SIZE] = {};
        curl_easy_reset(easy);
        url::Url target = current;
        target.set_hash("");
        const std::string href = target.href();
        curl_easy_setopt(easy, CURLOPT_URL, href.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // The client undoes content codings itself (libcurl would fail a body in
        // one it does not know), so it names them itself too.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, guarded<read_header>);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, guarded<read_body>);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
        if (request.connect_timeout) {
            curl_easy_setopt(
                easy, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max<std::int64_t>(1, request.connect_timeout->count())));
        }
        if (request.stall) {
            const StallLimits& stall = *request.stall;
            if (stall.low_speed_bytes > 0 && stall.low_speed_time.count() > 0) {
                curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                                 static_cast<long>(stall.low_speed_bytes));
                curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                                 static_cast<long>(stall.low_speed_time.count()));
            }
            if (stall.total_time.count() > 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                                 static_cast<long>(std::max<std::int64_t>(
                                     1, (stall.total_time - spent).count())));
            }
        }
        const TlsOptions& tls = state->options.tls;
        if (tls.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, tls.ca_file->c_str());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER,
                         tls.dangerous_accept_invalid_certs ? 0L : 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST,
                         tls.dangerous_accept_invalid_hostnames ? 0L : 2L);
        if (request.proxy) {
            if (const ProxySetting* proxy = proxy_for(*request.proxy, current)) {
                curl_easy_setopt(easy, CURLOPT_PROXY, proxy->url.c_str());
                if (proxy->basic_auth) {
                    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
                    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                                     proxy->basic_auth->username.c_str());
                    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                                     proxy->basic_auth->password.c_str());
                }
                if (proxy->no_proxy)
                    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->no_proxy->c_str());
            } else {
                curl_easy_setopt(easy, CURLOPT_PROXY, "");  // configured proxies only
            }
        }

        Slist headers;
        for (const auto& [name, value] : request.headers) append_header(headers, name, value);
        if (cookies) {
            const std::string cookie = cookies->cookie_header(current);
            if (!cookie.empty()) append_header(headers, "Cookie", cookie);
        }
        remove_default_header(headers, "Expect");
        if (state->options.decompress)
            append_header(headers, "Accept-Encoding", std::string(accepted_codings()));

        const std::string& method = request.method;
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method == "GET" && !request.body) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (request.body || method == "POST") {
                static const char kEmpty[] = "";
                const auto* bytes = request.body && !request.body->empty()
                                        ? reinterpret_cast<const char*>(request.body->data())
                                        : kEmpty;
                const curl_off_t size =
                    request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
                if (!has_header(request.headers, "content-type"))
                    remove_default_header(headers, "Content-Type");
            }
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

        const CURLcode rc = perform(*state, multi, easy);
        if (state->cancel_requested) break;
        if (rc != CURLE_OK) {
            state->fail_request(hop.callback_failure ? *hop.callback_failure
                                : errors[0]          ? std::string(errors)
                                                     : curl_easy_strerror(rc));
            break;
        }
        if (!hop.following) {
            if (!hop.head_done) {
                long code = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
                hop.status = static_cast<unsigned>(code);
                if (!finish_header_block(hop)) {
                    state->fail_request(*hop.callback_failure);
                    break;
                }
            }
            state->end_body();
            break;
        }

        // A redirect to follow.
        if (++redirects > max_redirects) {
            state->fail_request(std::string(kTooManyRedirects));
            break;
        }
        auto next = url::Url::parse(hop.location, &current);
        if (!next || (next->scheme() != "http" && next->scheme() != "https")) {
            state->fail_request("invalid redirect location: " + hop.location);
            break;
        }
        if (redirect_check) {
            if (auto allowed = redirect_check(*next); !allowed) {
                state->fail_request(allowed.error().message);
                break;
            }
        }
        const bool becomes_get = (hop.status == 303 && method != "HEAD") ||
                                 ((hop.status == 301 || hop.status == 302) && method == "POST");
        if (becomes_get) {
            request.method = "GET";
            request.body.reset();
            remove_headers(request.headers, {"content-type", "content-encoding", "content-language",
                                             "content-location"});
        }
        if (next->origin() != current.origin()) {
            // Credentials meant for one site are not handed to the next.
            remove_headers(request.headers, {"authorization"});
        }
        current = std::move(*next);
    }
    {
        std::lock_guard lock(state->mutex);
        state->multi = nullptr;
    }
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
}

// A thread's whole life: nothing it runs may end the process.
void run_transfer(const std::shared_ptr<HttpTransfer::State>& state, HttpRequest request,
                  std::shared_ptr<CookieHandler> cookies, RedirectCheck redirect_check) noexcept {
    try {
        run_exchanges(state, std::move(request), std::move(cookies), std::move(redirect_check));
    } catch (const std::exception& e) {
        try {
            state->fail_request(std::string("the request failed: ") + e.what());
        } catch (...) {
            state->cancel_requested = true;
        }
    } catch (...) {
        state->cancel_requested = true;
    }
}

}  // namespace

TransferThreads::~TransferThreads() { stop(); }

void TransferThreads::reap_locked() {
    std::erase_if(workers_, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();  // its work is over; only the return is left
        return true;
    });
}

Result<void> TransferThreads::spawn(std::shared_ptr<HttpTransfer::State> state,
                                    std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopped_) return fail("the HTTP client is shutting down");
    reap_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([work = std::move(work), done] {
            work();
            *done = true;
        });
        workers_.push_back({std::move(thread), std::move(state), std::move(done)});
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start the request: ") + e.what());
    }
    return {};
}

void TransferThreads::stop() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        workers.swap(workers_);
    }
    for (auto& w : workers) w.state->cancel();
    for (auto& w : workers) {
        // Only when the last owner lets go from inside one of its own transfers'
        // callbacks; that thread is already on its way out.
        if (w.thread.get_id() == std::this_thread::get_id())
            w.thread.detach();
        else
            w.thread.join();
    }
}

std::size_t TransferThreads::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.done; }));
}

std::shared_ptr<HttpTransfer> HttpTransfer::start(TransferThreads& threads, HttpRequest request,
                                                  std::shared_ptr<CookieHandler> cookies,
                                                  RedirectCheck redirect_check,
                                                  const TransferOptions& options) {
    init_curl_once();
    auto state = std::make_shared<State>(options);
    auto started =
        threads.spawn(state, [state, request = std::move(request), cookies = std::move(cookies),
                              check = std::move(redirect_check)]() mutable {
            run_transfer(state, std::move(request), std::move(cookies), std::move(check));
        });
    if (!started) state->fail_request(started.error().message);
    return std::shared_ptr<HttpTransfer>(new HttpTransfer(std::move(state)));
}

std::shared_ptr<HttpTransfer> HttpTransfer::completed(ResponseHead head,
                                                      std::vector<std::uint8_t> body,
                                                      const TransferOptions& options) {
    auto state = std::make_shared<State>(options);
    state->phase = State::Phase::Head;
    state->head = std::move(head);
    state->announced_left = body.size();
    state->append_locked(body.data(), body.size());
    state->body_done = true;
    return std::shared_ptr<HttpTransfer>(new HttpTransfer(std::move(state)));
}

HttpTransfer::~HttpTransfer() { state_->cancel(); }

void HttpTransfer::on_head(HeadCallback done) {
    State::Delivery d;
    {
        std::lock_guard lock(state_->mutex);
        state_->head_waiters.push_back(std::move(done));
        state_->serve_head_waiters_locked(d);
    }
    State::run(d);
}

void HttpTransfer::next_chunk(ChunkCallback done) {
    State::Delivery d;
    {
        std::lock_guard lock(state_->mutex);
        state_->chunk_waiters.push_back(std::move(done));
        state_->serve_readers_locked(d);
        // A partial block may fall due while the loop sleeps past it: let it
        // recount. Without bytes held there is nothing to fall due; the next
        // bytes wake the loop anyway.
        if (!state_->chunk_waiters.empty() && state_->buffered > 0 &&
            state_->last_block_started + state_->options.flush_delay < state_->loop_wakes_at)
            state_->wake_locked();
    }
    State::run(d);
}

void HttpTransfer::cancel() { state_->cancel(); }

bool HttpTransfer::canceled() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::Canceled;
}

}  // namespace zv::http
