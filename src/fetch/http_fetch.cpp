/*
 * Serves the commands with which a web page makes HTTP requests through the shell, and keeps the
 * table of requests and responses still open. A page first calls `fetch`, which checks the
 * configuration and records a transfer under a request id. `fetch_send` then waits for the
 * response head and trades that id for a response id, and `fetch_read_body` takes the body piece
 * by piece until the end. Each entry belongs to one web view, and one mutex guards the table.
 * Transfers are started, called and released outside that mutex, because their callbacks take it
 * again.
 */
#include "fetch/http_fetch.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <mutex>

#include "bridge/families.hpp"
#include "fetch/http_data_url.hpp"
#include "http/client.hpp"
#include "support/text.hpp"

namespace zv::fetch {

using namespace zv::bridge;
using namespace zv::http;

namespace {

using json = nlohmann::json;

constexpr std::string_view kClientConfig = "clientConfig";

// Headers a page may not choose: they belong to the client, the cookie jar or
// the shell (Origin), or would let a page smuggle a second request.
constexpr std::array<std::string_view, 19> kForbiddenHeaders = {"accept-charset",
                                                                "accept-encoding",
                                                                "access-control-request-headers",
                                                                "access-control-request-method",
                                                                "connection",
                                                                "content-length",
                                                                "cookie",
                                                                "date",
                                                                "dnt",
                                                                "expect",
                                                                "host",
                                                                "origin",
                                                                "referer",
                                                                "set-cookie",
                                                                "te",
                                                                "trailer",
                                                                "transfer-encoding",
                                                                "upgrade",
                                                                "via"};

// The list is in lower case, so the name is lowered before the search; "Sec-Fetch-Mode" is caught
// by its prefix, not by the list. `fetch` leaves such headers out silently rather than refusing
// the request.
bool is_forbidden_header(std::string_view name) {
    const std::string n = text::ascii_lower(name);
    return std::find(kForbiddenHeaders.begin(), kForbiddenHeaders.end(), n) !=
               kForbiddenHeaders.end() ||
           n.starts_with("proxy-") || n.starts_with("sec-");
}

// The token grammar of HTTP, used for methods and header names. Empty text is refused, and so are
// spaces, colons, control bytes and bytes beyond ASCII.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours
        // stay out, since '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
        const bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

// Refuses CR, LF, NUL, DEL and the other control bytes, since a line break in a value would start
// a new header line. Tabs, bytes from 0x80 up and an empty value pass.
bool is_valid_header_value(std::string_view v) {
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// Methods that fetch() writes in upper case whatever the page wrote.
std::string normalize_method(std::string method) {
    static constexpr std::array<std::string_view, 6> kNormalized = {"DELETE",  "GET",  "HEAD",
                                                                    "OPTIONS", "POST", "PUT"};
    std::string upper = method;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Method names are case-sensitive, so one outside the list keeps the page's spelling: "post"
    // becomes "POST", but "patch" stays "patch".
    if (std::find(kNormalized.begin(), kNormalized.end(), upper) != kNormalized.end()) return upper;
    return method;
}

Error bad_config(std::string_view reason) { return invalid_args("fetch", kClientConfig, reason); }

// The client configuration as the page sent it, checked for shape only.
struct ClientConfig {
    std::string method;
    std::string url;
    Headers headers;
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<std::uint64_t> connect_timeout;
    std::optional<std::uint64_t> max_redirections;
    std::optional<ProxyConfig> proxy;
    bool danger = false;
};

// A non-negative whole number, however the JSON reader stored it.
std::optional<std::uint64_t> as_unsigned(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// A null value counts as absent, so a page may send null for an optional field. The pointer leads
// into `object` and is valid only as long as that lives.
const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// An absent or null field is an error when `required`, otherwise an empty string. A value of
// another type is an error either way.
Result<std::string> text_member(const json& object, std::string_view key, bool required) {
    const json* v = member(object, key);
    if (!v) {
        if (required)
            return std::unexpected(bad_config("missing field `" + std::string(key) + "`"));
        return std::string();
    }
    if (!v->is_string())
        return std::unexpected(bad_config("`" + std::string(key) + "` must be text"));
    return v->get<std::string>();
}

// Three outcomes: an error for a wrong type, an empty optional for an absent or null field, or the
// number. Callers test the outer result first, then copy the optional as it is.
Result<std::optional<std::uint64_t>> unsigned_member(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (!v) return std::optional<std::uint64_t>();
    auto n = as_unsigned(*v);
    if (!n)
        return std::unexpected(bad_config("`" + std::string(key) + "` must be an unsigned number"));
    return std::optional<std::uint64_t>(*n);
}

// Accepts the short form, a bare URL text, or an object with `url` and optionally `basicAuth` and
// `noProxy`. `which` is the slot name and serves only to make errors point at the right one, as in
// `proxy.http`.
Result<ProxySetting> read_proxy_setting(const json& v, std::string_view which) {
    const std::string where = "`proxy." + std::string(which) + "`";
    if (v.is_string()) return ProxySetting{v.get<std::string>(), std::nullopt, std::nullopt};
    if (!v.is_object()) return std::unexpected(bad_config(where + " must be text or an object"));
    ProxySetting setting;
    auto url = text_member(v, "url", true);
    // The error of text_member would say only that `url` is missing, so it is replaced by one that
    // names the proxy slot.
    if (!url) return std::unexpected(bad_config(where + " needs a `url`"));
    setting.url = *url;
    if (const json* auth = member(v, "basicAuth")) {
        if (!auth->is_object())
            return std::unexpected(bad_config(where + ".basicAuth must be an object"));
        auto user = text_member(*auth, "username", true);
        auto pass = text_member(*auth, "password", true);
        // Both must be present as text, though either may be empty.
        if (!user || !pass)
            return std::unexpected(
                bad_config(where + ".basicAuth needs `username` and `password`"));
        setting.basic_auth = ProxyAuth{*user, *pass};
    }
    if (const json* no_proxy = member(v, "noProxy")) {
        if (!no_proxy->is_string())
            return std::unexpected(bad_config(where + ".noProxy must be text"));
        setting.no_proxy = no_proxy->get<std::string>();
    }
    return setting;
}

// Stops at the first field that is wrong, so the page hears of one problem at a time. Whether the
// URL parses, the method is a token and the headers are well formed is left to `fetch`. Everything
// is copied out of `args`, so the result does not depend on the payload.
Result<ClientConfig> read_client_config(const Payload& args) {
    auto arg = required_arg(args, "fetch", kClientConfig);
    if (!arg) return std::unexpected(arg.error());
    const json& c = **arg;
    if (!c.is_object()) return std::unexpected(bad_config("expected an object"));

    ClientConfig config;
    auto method = text_member(c, "method", true);
    if (!method) return std::unexpected(method.error());
    config.method = *method;
    auto url = text_member(c, "url", true);
    if (!url) return std::unexpected(url.error());
    config.url = *url;

    // Unlike the other lists, this one is required: a page without headers sends an empty list,
    // while a missing or null field is refused.
    const json* headers = member(c, "headers");
    if (!headers) return std::unexpected(bad_config("missing field `headers`"));
    if (!headers->is_array())
        return std::unexpected(bad_config("`headers` must be a list of [name, value] pairs"));
    for (const auto& pair : *headers) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::unexpected(bad_config("`headers` must be a list of [name, value] pairs"));
        config.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }

    // Absent data and an empty list stay distinct: the first leaves `data` unset, the second sets
    // it to zero bytes.
    if (const json* data = member(c, "data")) {
        if (!data->is_array()) return std::unexpected(bad_config("`data` must be a list of bytes"));
        std::vector<std::uint8_t> bytes;
        bytes.reserve(data->size());
        for (const auto& b : *data) {
            auto n = as_unsigned(b);
            // The range is checked before the cast, which would otherwise turn 256 into 0 without
            // notice.
            if (!n || *n > 255)
                return std::unexpected(bad_config("`data` must be a list of bytes"));
            bytes.push_back(static_cast<std::uint8_t>(*n));
        }
        config.data = std::move(bytes);
    }

    auto timeout = unsigned_member(c, "connectTimeout");
    if (!timeout) return std::unexpected(timeout.error());
    config.connect_timeout = *timeout;
    auto redirects = unsigned_member(c, "maxRedirections");
    if (!redirects) return std::unexpected(redirects.error());
    config.max_redirections = *redirects;

    if (const json* proxy = member(c, "proxy")) {
        if (!proxy->is_object()) return std::unexpected(bad_config("`proxy` must be an object"));
        ProxyConfig p;
        // The slots are pointers into `p`, so `p` may be moved into the configuration only after
        // the loop. Keys other than these three are ignored.
        for (auto [key, slot] :
             {std::pair{"all", &p.all}, std::pair{"http", &p.http}, std::pair{"https", &p.https}}) {
            if (const json* v = member(*proxy, key)) {
                auto setting = read_proxy_setting(*v, key);
                if (!setting) return std::unexpected(setting.error());
                *slot = std::move(*setting);
            }
        }
        config.proxy = std::move(p);
    }
    // An object, even an empty one, sets the flag; its contents are not looked at. `fetch` then
    // refuses an http or https request that carries it.
    if (const json* danger = member(c, "danger")) {
        if (!danger->is_object()) return std::unexpected(bad_config("`danger` must be an object"));
        config.danger = true;
    }
    return config;
}

// The error names the command that is running, as four commands share this reader.
Result<std::uint32_t> rid_arg(const CommandContext& ctx, const Payload& args) {
    auto v = required_arg(args, ctx.command, "rid");
    if (!v) return std::unexpected(v.error());
    auto n = as_unsigned(**v);
    // Without the upper bound the cast would wrap, and 4294967297 would be taken for id 1, which
    // may be a different entry.
    if (!n || *n > 0xFFFFFFFFull)
        return std::unexpected(
            invalid_args(ctx.command, "rid", "expected an unsigned 32-bit number"));
    return static_cast<std::uint32_t>(*n);
}

std::string unknown_rid(std::uint32_t rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

// The origin the request presents: the calling page's, or the fixed origin of
// the shell's own local pages.
std::optional<std::string> origin_header(const CallOrigin& origin) {
    if (origin.is_local()) return std::string(kLocalOrigin);
    auto page = url::Url::parse(origin.url);
    if (!page) return std::nullopt;
    return page->origin();
}

std::string scope_refusal(const std::string& url) {
    return "url not allowed on the configured scope: " + url;
}

// The headers become a list of pairs rather than an object, so names that occur more than once are
// all kept. `rid` is the new response id, not the request id the page passed in.
json head_json(const ResponseHead& head, std::uint32_t rid) {
    json headers = json::array();
    for (const auto& [name, value] : head.headers) headers.push_back(json::array({name, value}));
    nlohmann::ordered_json out;
    out["status"] = head.status;
    out["statusText"] = head.status_text;
    out["url"] = head.url;
    out["headers"] = std::move(headers);
    out["rid"] = rid;
    return json::parse(out.dump());
}

}  // namespace

// The state behind the family, held apart from it so that the command handlers can share
// ownership. Callbacks handed to transfers hold only a weak pointer: the table owns the transfers,
// so a strong one could keep this object alive through its own entries.
struct HttpFetchFamily::Shared {
    std::shared_ptr<CookieStore> cookies;
    FetchOptions options;
    TransferThreads threads;

    using Clock = std::chrono::steady_clock;
    // One open request or response. A request entry is removed when its head arrives and a
    // response entry with a new id takes over the transfer, so `response` does not change during
    // an entry's life.
    struct Entry {
        std::shared_ptr<HttpTransfer> transfer;  // empty once cancelled
        bool response = false;                   // a response id; else a request id
        bool sending = false;                    // a fetch_send waits for this request
        unsigned reads = 0;                      // fetch_read_body calls waiting
        Clock::time_point last_used = Clock::now();
        // A busy entry is never swept as idle, however long the server takes, and a response is
        // not removed at its end while other reads still wait.
        bool busy() const { return sending || reads > 0; }
    };
    using Key = std::pair<std::string, std::uint32_t>;  // web view label, id

    // The calling web view's key for the command's `rid` argument.
    static Result<Key> key_arg(const CommandContext& ctx, const Payload& args) {
        auto rid = rid_arg(ctx, args);
        if (!rid) return std::unexpected(rid.error());
        return Key{ctx.webview_label, *rid};
    }

    // Guards `next_id`, `entries` and `canceled`. Methods whose names end in `_locked` expect the
    // caller to hold it; it is not recursive, so the others must be called without it.
    std::mutex mutex;
    // One counter serves requests and responses of all web views. If a fetch gets id 1 and nothing
    // else happens in between, its response gets id 2.
    std::uint32_t next_id = 1;
    std::map<Key, Entry> entries;
    // Request ids cancelled before their fetch_send, oldest first: a later
    // fetch_send still learns that its request was cancelled.
    std::deque<Key> canceled;
    // Lets read_body, which has no shared pointer to this object, give its callback a weak one.
    // The family's constructor sets it before any command can run.
    std::weak_ptr<Shared> self_weak;

    // The web view's entries, in id order.
    auto view_range(const std::string& webview) {
        // Keys sort by label first and id second, so one view's entries lie side by side between
        // its smallest and its largest possible id.
        return std::pair{entries.lower_bound({webview, 0}),
                         entries.upper_bound({webview, std::numeric_limits<std::uint32_t>::max()})};
    }

    // Counts requests and responses that still hold a transfer. A cancelled request that waits for
    // its fetch_send to be answered holds none and takes up no room.
    std::size_t in_flight_locked(const std::string& webview) {
        auto [first, last] = view_range(webview);
        return static_cast<std::size_t>(
            std::count_if(first, last, [](const auto& e) { return e.second.transfer != nullptr; }));
    }

    // Entries nobody has touched for the idle time and nobody waits on: a page
    // that started a request and never came back for it.
    void drop_idle_locked(std::vector<std::shared_ptr<HttpTransfer>>& dropped) {
        // Sweeps the entries of all web views, not only the caller's. The transfers are handed
        // back in `dropped` so that the caller can release them after unlocking.
        const auto now = Clock::now();
        std::erase_if(entries, [&](auto& e) {
            if (e.second.busy() || now - e.second.last_used < options.idle_timeout) return false;
            if (e.second.transfer) dropped.push_back(std::move(e.second.transfer));
            return true;
        });
    }

    void remember_canceled_locked(const Key& key) {
        canceled.push_back(key);
        // Only the oldest id is given up when the list is full; with a limit of 0 the new id goes
        // at once and nothing is remembered.
        if (canceled.size() > options.max_canceled_remembered) canceled.pop_front();
    }

    bool was_canceled_locked(const Key& key) const {
        return std::find(canceled.begin(), canceled.end(), key) != canceled.end();
    }

    // Drops everything the web view had; its transfers are cancelled.
    void forget_view(const std::string& webview) {
        std::vector<std::shared_ptr<HttpTransfer>> dropped;
        {
            // The transfers are moved out under the lock and cancelled after it, as a cancel may
            // run a callback that wants the same mutex. A fetch_send still waiting then finds no
            // entry and gets an error.
            std::lock_guard lock(mutex);
            auto [first, last] = view_range(webview);
            for (auto it = first; it != last; ++it)
                if (it->second.transfer) dropped.push_back(std::move(it->second.transfer));
            entries.erase(first, last);
            std::erase_if(canceled, [&](const Key& k) { return k.first == webview; });
        }
        for (auto& t : dropped) t->cancel();
    }

    Result<std::uint32_t> add(const std::string& webview, Entry entry) {
        // Declared before the lock guard, so it is destroyed after it: the mutex is already free
        // when the swept transfers go.
        std::vector<std::shared_ptr<HttpTransfer>> dropped;  // released outside the lock
        std::lock_guard lock(mutex);
        drop_idle_locked(dropped);
        // The limit applies to new requests only. A response takes the place of a request that was
        // just removed, and refusing it would throw away an answer that has already arrived.
        if (!entry.response && in_flight_locked(webview) >= options.max_in_flight_per_view)
            return fail("too many requests in flight in this web view (at most " +
                        std::to_string(options.max_in_flight_per_view) +
                        "); read or cancel some first");
        std::uint32_t id = next_id++;
        // The counter wraps from 4294967295 to 0 and is moved on to 1, so 0 is not handed out as
        // an id.
        if (next_id == 0) next_id = 1;
        entries[{webview, id}] = std::move(entry);
        return id;
    }

    void answer_new_entry(const CommandContext& ctx, const Reply& reply,
                          std::shared_ptr<HttpTransfer> transfer) {
        auto id = add(ctx.webview_label, {std::move(transfer)});
        if (!id) return reply(std::unexpected(id.error()));
        reply.ok(Answer::json(json(*id)));
    }

    // An early look, so that a request over the limit does not reach the network. The lock is gone
    // when this returns, so the binding check is the one in `add`.
    bool has_room(const std::string& webview) {
        std::lock_guard lock(mutex);
        return in_flight_locked(webview) < options.max_in_flight_per_view;
    }

    void fetch(const CommandContext& ctx, const Payload& args, const Reply& reply) {
        auto config = read_client_config(args);
        if (!config) return reply(std::unexpected(config.error()));
        auto target = url::Url::parse(config->url);
        if (!target) return reply(std::unexpected(bad_config(target.error().message)));
        if (!is_token(config->method)) return reply.error("invalid HTTP method");
        // A malformed header refuses the whole call, even one that would be left out later as
        // forbidden.
        for (const auto& [name, value] : config->headers) {
            if (!is_token(name)) return reply.error("invalid HTTP header name");
            if (!is_valid_header_value(value)) return reply.error("failed to parse header value");
        }

        const std::string_view scheme = target->scheme();
        if (scheme == "http" || scheme == "https") {
            // The scope is tested against the parsed URL written out again, which is the form the
            // request uses, not against the text the page sent.
            const std::string href = target->href();
            if (!url_in_scope(ctx.scope, href)) return reply.error(scope_refusal(href));
            if (config->danger) return reply.error("dangerous settings used but are not enabled");

            HttpRequest request;
            request.method = normalize_method(config->method);
            request.url = *target;
            for (auto& [name, value] : config->headers) {
                if (!is_forbidden_header(name)) request.headers.emplace_back(name, value);
            }
            // A User-Agent chosen by the page wins; the shell's own is added only when there is
            // none and one is configured.
            if (!options.user_agent.empty() && !http::find_header(request.headers, "user-agent"))
                request.headers.emplace_back("User-Agent", options.user_agent);
            // Any Origin the page set was left out above, so the request carries at most this one.
            if (auto origin = origin_header(ctx.origin))
                request.headers.emplace_back("Origin", *origin);
            request.body = std::move(config->data);
            // A page that sets no time-out gets the shell's own connect limit
            // (libcurl alone would try to connect for 300 s).
            request.connect_timeout = config->connect_timeout
                                          ? std::chrono::milliseconds(std::min<std::uint64_t>(
                                                *config->connect_timeout, 0x7FFFFFFF))
                                          : std::chrono::milliseconds(http::kConnectTimeout);
            // Limited before the cast: 5000000000 becomes 4294967295, where a plain cast would
            // wrap to 705032704. Without the field the transfer's own default stays.
            if (config->max_redirections)
                request.max_redirections = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(*config->max_redirections, 0xFFFFFFFF));
            request.proxy = std::move(config->proxy);

            // Every hop of a redirect chain must stay inside the same allow-list.
            RedirectCheck check = [scope = ctx.scope](const url::Url& next) -> Result<void> {
                const std::string next_href = next.href();
                if (!url_in_scope(scope, next_href)) return fail(scope_refusal(next_href));
                return {};
            };
            // Checked before the request goes out, and again as it is recorded.
            if (!has_room(ctx.webview_label)) {
                auto refused = add(ctx.webview_label, {});
                return reply(std::unexpected(refused.error()));
            }
            auto transfer = HttpTransfer::start(threads, std::move(request), cookies,
                                                std::move(check), options.transfer);
            return answer_new_entry(ctx, reply, std::move(transfer));
        }
        if (scheme == "data") {
            auto content = read_data_url(*target);
            if (!content) return reply(std::unexpected(content.error()));
            // The content is wrapped as a finished response, so the page goes on with fetch_send
            // and fetch_read_body just as for a network request. Method, headers and data were
            // read and checked but have no effect here.
            ResponseHead head;
            head.status = 200;
            head.status_text = std::string(reason_phrase(200));
            head.url = target->href();
            head.headers.emplace_back("content-type", content->mime_type);
            auto transfer = HttpTransfer::completed(std::move(head), std::move(content->body),
                                                    options.transfer);
            return answer_new_entry(ctx, reply, std::move(transfer));
        }
        reply.error("scheme " + std::string(scheme) + " not supported");
    }

    // Static and given the owner explicitly, because the callback needs a weak pointer to it. The
    // reply comes from that callback, once the head or an error is there.
    static void send(const std::shared_ptr<Shared>& self, const CommandContext& ctx,
                     const Payload& args, const Reply& reply) {
        auto found = key_arg(ctx, args);
        if (!found) return reply(std::unexpected(found.error()));
        const Key& key = *found;
        std::shared_ptr<HttpTransfer> transfer;
        {
            std::lock_guard lock(self->mutex);
            auto it = self->entries.find(key);
            // Refuses a response id, and also a second fetch_send while the first still waits. An
            // id cancelled earlier gets the cancel message instead of the unknown-id one, as long
            // as it is still remembered.
            if (it == self->entries.end() || it->second.response || it->second.sending) {
                if (self->was_canceled_locked(key))
                    return reply.error(std::string(kRequestCanceled));
                return reply.error(unknown_rid(key.second));
            }
            // Marks the entry as busy before the lock is released, so neither the idle sweep nor
            // another fetch_send can take it while the head is awaited.
            it->second.sending = true;
            it->second.last_used = Clock::now();
            transfer = it->second.transfer;
        }
        // The request stays in the table while it runs, so fetch_cancel can reach it.
        std::weak_ptr<Shared> weak = self;
        // Registered after the lock is released, since the callback locks the same mutex and might
        // run at once. It removes the request entry whether the head arrived or failed.
        transfer->on_head([weak, key, reply](Result<ResponseHead> head) {
            auto shared = weak.lock();
            if (!shared) return reply.error(std::string(kRequestCanceled));
            std::shared_ptr<HttpTransfer> owner;
            {
                std::lock_guard lock(shared->mutex);
                auto it = shared->entries.find(key);
                if (it != shared->entries.end()) {
                    owner = std::move(it->second.transfer);
                    shared->entries.erase(it);
                }
            }
            if (!head) return reply(std::unexpected(head.error()));
            // A good head without a transfer means that the request was cancelled, or its page
            // replaced, while the head was on its way. The page then gets the cancel message and
            // no response id.
            if (!owner) return reply.error(std::string(kRequestCanceled));
            Entry response{std::move(owner), /*response=*/true};
            auto response_id = shared->add(key.first, std::move(response));
            if (!response_id) return reply(std::unexpected(response_id.error()));
            reply.ok(Answer::json(head_json(*head, *response_id)));
        });
    }

    void read_body(const CommandContext& ctx, const Payload& args, const Reply& reply) {
        auto found = key_arg(ctx, args);
        if (!found) return reply(std::unexpected(found.error()));
        const Key& key = *found;
        std::shared_ptr<HttpTransfer> transfer;
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(key);
            if (it == entries.end() || !it->second.response || !it->second.transfer)
                return reply.error(unknown_rid(key.second));
            // Counted under the same lock that found the entry, so the idle sweep cannot remove it
            // between here and the callback. Several reads may wait at once.
            ++it->second.reads;
            transfer = it->second.transfer;
        }
        std::weak_ptr<Shared> weak = self_weak;
        transfer->next_chunk(
            [weak, key, reply](Result<std::optional<std::vector<std::uint8_t>>> chunk) {
                // An error ends the body just as its regular end does; a chunk, even an empty one,
                // does not.
                const bool ended = !chunk || !*chunk;
                if (auto shared = weak.lock()) {
                    std::shared_ptr<HttpTransfer> done;  // released outside the lock
                    std::lock_guard lock(shared->mutex);
                    auto it = shared->entries.find(key);
                    if (it != shared->entries.end()) {
                        if (it->second.reads > 0) --it->second.reads;
                        it->second.last_used = Clock::now();
                        // With two reads waiting at the end, the first lowers the count to 1 and
                        // leaves the entry; the second brings it to 0 and removes it. Later reads
                        // of that id are told that it is invalid.
                        if (ended && !it->second.busy()) {
                            done = std::move(it->second.transfer);
                            shared->entries.erase(it);
                        }
                    }
                }
                if (!chunk) return reply(std::unexpected(chunk.error()));
                // The last byte of each answer is a flag: 1 alone means the body is over, 0
                // follows a piece of content. The bytes 68 69 thus go out as 68 69 00, and the
                // page cuts off the last byte.
                if (!*chunk) return reply.ok(Answer::raw({1}));
                std::vector<std::uint8_t> bytes = std::move(**chunk);
                bytes.push_back(0);
                reply.ok(Answer::raw(std::move(bytes)));
            });
    }

    // Works on request ids only; a response is closed with cancel_body. Cancelling an id again
    // succeeds as long as it is remembered.
    void cancel(const CommandContext& ctx, const Payload& args, const Reply& reply) {
        auto found = key_arg(ctx, args);
        if (!found) return reply(std::unexpected(found.error()));
        const Key& key = *found;
        std::shared_ptr<HttpTransfer> transfer;
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(key);
            if (it == entries.end() || it->second.response) {
                if (was_canceled_locked(key)) return reply.ok(Answer::null());
                return reply.error(unknown_rid(key.second));
            }
            // When a fetch_send waits, the entry stays behind without a transfer and the callback
            // of `send` removes it. This is why the transfer may be empty on a second cancel.
            transfer = std::move(it->second.transfer);
            // A waiting fetch_send is answered by the transfer itself; a later
            // one learns of the cancel from the short list of cancelled ids.
            if (!it->second.sending) {
                entries.erase(it);
                remember_canceled_locked(key);
            }
        }
        if (transfer) transfer->cancel();
        reply.ok(Answer::null());
    }

    // Also ends a body that is only partly read. The id is not remembered, so closing it twice
    // gives the unknown-id error, unlike a repeated cancel of a request.
    void cancel_body(const CommandContext& ctx, const Payload& args, const Reply& reply) {
        auto found = key_arg(ctx, args);
        if (!found) return reply(std::unexpected(found.error()));
        const Key& key = *found;
        std::shared_ptr<HttpTransfer> dropped;  // released (and so cancelled) outside the lock
        {
            std::lock_guard lock(mutex);
            auto it = entries.find(key);
            if (it == entries.end() || !it->second.response)
                return reply.error(unknown_rid(key.second));
            dropped = std::move(it->second.transfer);
            entries.erase(it);
        }
        dropped.reset();
        reply.ok(Answer::null());
    }

    // Counts entries rather than transfers, so it can exceed the in-flight number while a
    // cancelled request still waits for its answer.
    std::size_t entry_count(const std::string& webview) {
        std::lock_guard lock(mutex);
        auto [first, last] = view_range(webview);
        return static_cast<std::size_t>(std::distance(first, last));
    }
};

HttpFetchFamily::HttpFetchFamily(std::shared_ptr<CookieStore> cookies, FetchOptions options)
    : shared_(std::make_shared<Shared>()) {
    // A missing store is replaced by one in memory, so the rest of the code can use `cookies`
    // without testing for null.
    shared_->cookies = cookies ? std::move(cookies) : CookieStore::in_memory();
    shared_->options = std::move(options);
    shared_->self_weak = shared_;
}

HttpFetchFamily::~HttpFetchFamily() = default;

const std::shared_ptr<CookieStore>& HttpFetchFamily::cookies() const { return shared_->cookies; }

void HttpFetchFamily::forget_view(const std::string& webview_label) {
    shared_->forget_view(webview_label);
}

std::size_t HttpFetchFamily::entry_count(const std::string& webview_label) const {
    return shared_->entry_count(webview_label);
}

void HttpFetchFamily::stop() { shared_->threads.stop(); }

std::size_t HttpFetchFamily::threads_running() const { return shared_->threads.running(); }

std::map<std::string, CommandHandler> HttpFetchFamily::commands() const {
    // Each handler holds a strong pointer, so the table outlives the family object for as long as
    // the handlers exist.
    auto s = shared_;
    return {
        {"fetch",
         [s](CommandContext ctx, Payload args, Reply reply) { s->fetch(ctx, args, reply); }},
        {"fetch_send",
         [s](CommandContext ctx, Payload args, Reply reply) { Shared::send(s, ctx, args, reply); }},
        {"fetch_read_body",
         [s](CommandContext ctx, Payload args, Reply reply) { s->read_body(ctx, args, reply); }},
        {"fetch_cancel",
         [s](CommandContext ctx, Payload args, Reply reply) { s->cancel(ctx, args, reply); }},
        {"fetch_cancel_body",
         [s](CommandContext ctx, Payload args, Reply reply) { s->cancel_body(ctx, args, reply); }},
    };
}

namespace {

std::mutex g_registered_mutex;
std::shared_ptr<HttpFetchFamily> g_registered;

// Returns a copy of the pointer, so the caller can stop or save the family without holding the
// lock.
std::shared_ptr<HttpFetchFamily> registered() {
    std::lock_guard lock(g_registered_mutex);
    return g_registered;
}

}  // namespace

// An error here does not mean that the commands are missing: when the folder or the cookie file
// cannot be used, the family is still registered with a jar in memory, and the error only tells
// the caller that cookies will not be kept.
Result<void> register_http_family(Bridge& bridge, platform::Shell& shell,
                                  std::string_view identifier, FetchOptions options) {
    std::shared_ptr<CookieStore> cookies;
    Result<void> outcome;
    auto folder = shell.local_data_dir(identifier);
    if (!folder) {
        outcome = std::unexpected(folder.error());
    } else if (auto opened = CookieStore::open(*folder)) {
        cookies = std::move(*opened);
    } else {
        outcome = std::unexpected(opened.error());
    }
    if (!cookies) cookies = CookieStore::in_memory();
    auto family = std::make_shared<HttpFetchFamily>(std::move(cookies), std::move(options));
    bridge.register_family(std::string(kHttpFamily), family->commands());
    // The hook must not own the family, so it holds a weak pointer and does nothing once the
    // family is gone. When a web view loads a new document, the old page's requests are dropped,
    // as nobody will ask for them again.
    std::weak_ptr<HttpFetchFamily> weak = family;
    bridge.on_new_document([weak](const std::string& label) {
        if (auto f = weak.lock()) f->forget_view(label);
    });
    std::lock_guard lock(g_registered_mutex);
    g_registered = std::move(family);
    return outcome;
}

// Succeeds without doing anything when no family was registered; for a jar in memory the save does
// nothing either.
Result<void> stop_http_family_at_exit() {
    auto family = registered();
    if (!family) return {};
    // Stopping comes before saving, because cookies that a running transfer stored after the jar
    // was copied would be absent from what this save writes.
    family->stop();
    return family->cookies()->save();
}

}  // namespace zv::fetch
