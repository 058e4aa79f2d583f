#include "bridge/bridge.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "bridge/app_listeners.hpp"
#include "bridge/events.hpp"
#include "bridge/families.hpp"
#include "bridge/log_throttle.hpp"
#include "bridge/message_envelope.hpp"
#include "bridge/request.hpp"
#include "bridge/scripts.hpp"
#include "support/random.hpp"
#include "support/spare_blocks.hpp"
#include "support/web_assets.hpp"
#include "support/z85.hpp"

namespace zv::bridge {

namespace {

// JSON answers above this size reach a message-channel page as channel data
// rather than inside an evaluated script.
constexpr std::size_t kInlineJsonLimit = 8 * 1024;

constexpr std::string_view kChannelFamily = "__ZORVANE_CHANNEL__";

// Endpoint calls with a wrong invoke key get no answer, but the engine keeps a
// load open for each; this many are held, and the oldest beyond them is let go.
constexpr std::size_t kMaxHeldCalls = 32;

// 16 random bytes as 20 Z85 characters.
std::string make_secret() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = random::fill(bytes); !filled) {
        // Without unguessable keys every page could call the shell; refuse to run.
        std::fprintf(stderr, "page bridge: no random source: %s\n", filled.error().message.c_str());
        std::abort();
    }
    return z85::encode(bytes).value();
}

std::uint32_t random_u32() {
    std::array<std::uint8_t, 4> b{};
    if (!random::fill(b)) return 0;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

// Compares without stopping at the first difference, so timing says nothing
// about how much of a guess was right.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string printable(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 200))
        out += (c < 0x20 || c > 0x7E) ? '?' : static_cast<char>(c);
    return out;
}

std::string byte_array_literal(const std::vector<std::uint8_t>& bytes) {
    std::string out = "new Uint8Array([";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(bytes[i]);
    }
    out += "]).buffer";
    return out;
}

// Whether a command's answer is JSON. A command tends to answer the same text
// again and again (a status), so the last short text found valid is kept (per
// thread) and not parsed again.
bool is_json_answer(std::string_view text) {
    constexpr std::size_t kKeptBytes = 256;
    thread_local std::string last_valid;
    if (!last_valid.empty() && text == last_valid) return true;
    if (!nlohmann::json::accept(text)) return false;
    if (text.size() <= kKeptBytes) last_valid.assign(text);
    return true;
}

std::string mime_type_of(std::string_view name) {
    const auto dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "ico") return "image/x-icon";
    if (ext == "txt") return "text/plain";
    return "application/octet-stream";
}

}  // namespace

struct Bridge::Core : std::enable_shared_from_this<Bridge::Core> {
    std::vector<std::function<void(const std::string&)>> new_document_listeners;
    Core(platform::Shell& s, Bridge& b, BridgeOptions o)
        : shell(s), owner(b), options(std::move(o)), key(make_secret()) {
        values.invoke_key = key;
        values.channel_fetch_key = std::string(kChannelDataFetch);
    }

    platform::Shell& shell;
    Bridge& owner;
    BridgeOptions options;
    const std::string key;
    ScriptValues values;
    std::map<std::string, Family, std::less<>> families;
    EventHub events;
    AppListeners app_listeners;
    ResourceTable resources;

    struct StoredData {
        std::string webview;
        Answer answer;
    };
    std::mutex data_mutex;
    std::map<std::uint32_t, StoredData> data;

    // The documents that may post messages, by the token each was handed at
    // creation. Web views of one family share a message channel that does not
    // say who posted, so the token is what attributes a message.
    struct Document {
        std::string label;
        std::string url;
    };
    std::mutex documents_mutex;
    std::map<std::string, Document, std::less<>> documents;

    std::string new_document(const std::string& label, std::string url) {
        std::string token = make_secret();
        std::lock_guard lock(documents_mutex);
        std::erase_if(documents, [&](const auto& d) { return d.second.label == label; });
        documents[token] = Document{label, std::move(url)};
        return token;
    }

    std::optional<Document> document(std::string_view token) {
        std::lock_guard lock(documents_mutex);
        auto it = documents.find(token);
        if (it == documents.end()) return std::nullopt;
        return it->second;
    }

    std::uint32_t store(const std::string& webview, Answer answer) {
        std::lock_guard lock(data_mutex);
        std::uint32_t id = random_u32();
        while (data.contains(id)) ++id;
        data.emplace(id, StoredData{webview, std::move(answer)});
        return id;
    }

    std::optional<Answer> take(const std::string& webview, std::uint32_t id) {
        std::lock_guard lock(data_mutex);
        auto it = data.find(id);
        // Data belongs to the web view it was made for; others cannot fetch it.
        if (it == data.end() || it->second.webview != webview) return std::nullopt;
        Answer a = std::move(it->second.answer);
        data.erase(it);
        return a;
    }

    void forget_data(const std::string& webview) {
        std::lock_guard lock(data_mutex);
        std::erase_if(data, [&](const auto& entry) { return entry.second.webview == webview; });
    }

    // The thread the shell's loop runs on: the bridge is made there, and both
    // transports call in there.
    const std::thread::id main_thread = std::this_thread::get_id();
    // Tasks posted by in_order that have not run yet.
    std::atomic<std::size_t> queued{0};

    // Runs `task` on the main thread after everything the bridge queued
    // before it (answers, channel messages and events reach a page in the
    // order they were sent). On the main thread with nothing queued it runs at
    // once: an answer then leaves without waiting a turn of the main loop.
    void in_order(std::function<void()> task) {
        if (std::this_thread::get_id() == main_thread && queued.load() == 0) return task();
        queued.fetch_add(1);
        std::weak_ptr<Core> weak = weak_from_this();
        const bool posted = shell.post([weak, task = std::move(task)] {
            auto core = weak.lock();
            if (!core) return;
            core->queued.fetch_sub(1);
            task();
        });
        if (!posted) queued.fetch_sub(1);
    }

    // Evaluates `script` in the web view `label` on the main thread. Any thread.
    void eval_in(const std::string& label, std::string script) {
        in_order([this, label, script = std::move(script)] {
            if (auto* w = shell.find_window(label)) (void)w->eval(script);
        });
    }

    void deliver_event(std::string_view event, std::string payload_json,
                       std::optional<std::string> target) {
        if (!is_valid_event_name(event) || !nlohmann::json::accept(payload_json)) return;
        in_order([this, event = std::string(event), payload = std::move(payload_json),
                  target = std::move(target)] {
            for (const auto& [webview, pairs] : events.recipients(event, target)) {
                if (auto* w = shell.find_window(webview))
                    (void)w->eval(event_dispatch_script(event, payload, pairs));
            }
        });
    }

    LogThrottle key_log;
    LogThrottle message_log;

    std::mutex held_mutex;
    std::deque<platform::PageResponder> held;

    // The invoke-key check shared by both transports. A mismatch is logged
    // without either key: the expected one is the secret that makes this check
    // worth anything, and a received one may be a near miss.
    bool key_matches(const InvokeRequest& request) {
        if (same_key(request.invoke_key, key)) return true;
        log_throttled(key_log, "page bridge: a call from " +
                                   printable(classify_origin(request.origin_url).url) +
                                   " carried an invoke key that did not match; dropped");
        return false;
    }

    // Keeps a wrong-key endpoint call unanswered, releasing the oldest held
    // call once there are too many (dropping a responder fails its load).
    void hold_unanswered(platform::PageResponder respond) {
        platform::PageResponder released;
        {
            std::lock_guard lock(held_mutex);
            held.push_back(std::move(respond));
            if (held.size() > kMaxHeldCalls) {
                released = std::move(held.front());
                held.pop_front();
            }
        }
    }

    // The permission check and the dispatch shared by both transports, for a
    // call whose key matched.
    void handle(InvokeRequest request, const std::string& window_label,
                std::function<void(Result<Answer>)> deliver) {
        const CallOrigin origin = classify_origin(request.origin_url);
        Reply reply([deliver = std::move(deliver)](Result<Answer> answer) {
            if (answer && answer->kind == Answer::Kind::Json && !is_json_answer(answer->text))
                answer = fail("the command answered with invalid JSON");
            deliver(std::move(answer));
        });

        auto grants = resolve_access(options.permissions, request.command_key, window_label,
                                     window_label, origin);
        if (!grants) return reply(std::unexpected(grants.error()));

        const std::string_view key_text = request.command_key;
        if (!key_text.starts_with("plugin:")) {
            std::optional<std::string> answer;
            if (options.app_commands) answer = options.app_commands(key_text);
            if (!answer) return reply.error("Command " + request.command_key + " not found");
            return reply.ok(Answer::json_text(std::move(*answer)));
        }

        std::string_view rest = key_text.substr(7);
        const auto bar = rest.find('|');
        const std::string family(rest.substr(0, bar));
        std::string command;
        if (bar != std::string_view::npos) {
            std::string_view after = rest.substr(bar + 1);
            command = std::string(after.substr(0, after.find('|')));
        }

        auto fam = families.find(family);
        if (fam == families.end()) return reply.error("plugin " + family + " not found");
        auto handler = fam->second.find(command);
        if (handler == fam->second.end()) return reply.error("Command " + command + " not found");

        CommandContext context{shell,
                               owner,
                               window_label,
                               window_label,
                               origin,
                               request.command_key,
                               command,
                               scope_of(options.permissions, family, *grants),
                               std::move(request.headers)};
        try {
            handler->second(std::move(context), std::move(request.payload), reply);
        } catch (const std::exception& e) {
            reply.error(e.what());
        }
    }

    void on_request(platform::PageRequest request, platform::PageResponder respond) {
        if (auto early = answer_before_reading(request)) return respond(std::move(*early));
        std::string label = std::move(request.window_label);
        // Its headers and body move into the call rather than being copied.
        auto read = read_endpoint_request(std::move(request));
        if (!read) return respond(endpoint_read_failure(read.error().message));
        if (!key_matches(*read)) return hold_unanswered(std::move(respond));
        std::weak_ptr<Core> weak = weak_from_this();
        std::string bulk = std::move(read->bulk_token);
        handle(
            std::move(*read), label,
            [weak, label, bulk = std::move(bulk),
             respond = std::move(respond)](Result<Answer> answer) {
                auto core = weak.lock();
                if (!core) return respond(endpoint_answer(std::move(answer)));
                if (!bulk.empty() && goes_beside(answer)) {
                    // The bytes go first; the page waits for whichever of
                    // them and the response arrives last.
                    return core->in_order([self = core.get(), label, bulk, respond,
                                           bytes = std::move(answer->bytes)]() mutable {
                        self->hand_beside(label, bulk, std::move(bytes));
                        respond(endpoint_bulk_answer(bulk));
                    });
                }
                core->in_order([respond, response = endpoint_answer(std::move(answer))]() mutable {
                    respond(std::move(response));
                });
            });
    }

    // A large byte answer to the top document of web view `label`: handed
    // to its web process when the window can, else as one script of Base64.
    void hand_beside(const std::string& label, const std::string& token,
                     std::vector<std::uint8_t> bytes) {
        if (auto* w = shell.find_window(label); w && !w->hand_bytes(token, bytes))
            (void)w->eval(bulk_script(token, bytes));
        support::SpareBlocks::shared().give_back(std::move(bytes));
    }

    void on_message(const std::string& window_label, const std::string& page_url,
                    const std::string& text) {
        auto read = read_posted_message(page_url, text);
        if (!read) {
            // Any frame can post, so a message past the bounds is not echoed
            // into the window's page; one line says it was dropped.
            if (read.error().over_limit)
                return log_throttled(message_log, "page bridge: a message in window " +
                                                      printable(window_label) +
                                                      " was dropped: " + read.error().message);
            return eval_in(window_label, console_error_script(read.error().message));
        }
        // The sender is the document the token names, whatever window the
        // channel belongs to; an unknown token names none.
        auto sender = document(read->view_token);
        if (!sender)
            return eval_in(window_label,
                           console_error_script("message does not come from a current page"));
        read->origin_url = sender->url;
        if (!key_matches(*read)) return;
        const std::string label = sender->label;
        const bool channel_fetch = read->command_key == kChannelDataFetch;
        const std::uint32_t callback = read->callback, error = read->error;
        std::weak_ptr<Core> weak = weak_from_this();
        handle(std::move(*read), label,
               [weak, label, callback, error, channel_fetch](Result<Answer> answer) {
                   auto core = weak.lock();
                   if (!core) return;
                   core->eval_in(
                       label, core->answer_script(label, answer, callback, error, channel_fetch));
               });
    }

    // How a message-channel page receives an answer: a run-callback call with
    // the value as a literal; raw bytes and large JSON as channel data, except
    // for the channel-data fetch itself, which must answer in place.
    std::string answer_script(const std::string& webview, const Result<Answer>& answer,
                              std::uint32_t callback, std::uint32_t error, bool channel_fetch) {
        if (!answer) return run_callback_script(error, js_string(answer.error().message));
        switch (answer->kind) {
            case Answer::Kind::Text:
                return run_callback_script(callback, js_string(answer->text));
            case Answer::Kind::Json:
                if (channel_fetch || answer->text.size() <= kInlineJsonLimit)
                    return run_callback_script(callback, answer->text);
                break;
            case Answer::Kind::Bytes:
                if (channel_fetch)
                    return run_callback_script(callback, byte_array_literal(answer->bytes));
                break;
        }
        const std::uint32_t id = store(webview, *answer);
        return channel_fetch_script(kChannelDataFetch, id, callback, nullptr, &error);
    }

    // What the web view's page held ends with its document.
    void forget_view(const std::string& label) {
        events.forget(label);
        app_listeners.forget(label);
        forget_data(label);
        resources.forget(label);
        for (const auto& listener : new_document_listeners) listener(label);
    }

    void on_document_created(platform::Window& window) {
        const std::string& label = window.label();
        forget_view(label);
        const std::string token = new_document(label, window.current_url().value_or(""));
        (void)window.eval(metadata_script(label, label, token));
    }

    std::optional<platform::LocalFile> local_file(std::string_view path) const {
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
            path = path.substr(0, cut);
        std::string name = path.empty() ? "index.html" : std::string(path);
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
            name.find('\\') != std::string::npos)
            return std::nullopt;
        auto text = assets::find("web-shell/" + name);
        if (!text) return std::nullopt;
        return platform::LocalFile{{text->begin(), text->end()}, mime_type_of(name)};
    }
};

struct Channel::Shared {
    std::weak_ptr<Bridge::Core> core;
    std::string webview;
    std::atomic<std::int64_t> next_index{0};
};

void Channel::send(Answer message) const {
    if (!shared_) return;
    auto core = shared_->core.lock();
    if (!core) return;
    const std::int64_t index = shared_->next_index.fetch_add(1);
    auto inline_message = [&](std::string_view literal) {
        return run_callback_script(id_, "{\"message\":" + std::string(literal) +
                                            ",\"index\":" + std::to_string(index) + "}");
    };
    std::string script;
    if (message.kind == Answer::Kind::Json && message.text.size() <= kInlineJsonLimit &&
        nlohmann::json::accept(message.text)) {
        script = inline_message(message.text);
    } else if (message.kind == Answer::Kind::Text) {
        script = inline_message(js_string(message.text));
    } else {
        if (message.kind == Answer::Kind::Json && !nlohmann::json::accept(message.text)) return;
        const std::uint32_t data_id = core->store(shared_->webview, std::move(message));
        script = channel_fetch_script(kChannelDataFetch, data_id, id_, &index, nullptr);
    }
    core->eval_in(shared_->webview, std::move(script));
}

Bridge::Bridge(platform::Shell& shell, BridgeOptions options)
    : core_(std::make_shared<Core>(shell, *this, std::move(options))) {
    register_family("app", app_family(core_->options.app, core_->app_listeners));
    register_family("event", event_family(core_->events));
    register_family("opener", opener_family());

    std::weak_ptr<Core> weak = core_;
    // Every window hears of the change as a window event, and the pages that
    // asked through the app family on their channels.
    shell.on_theme_changed([weak](platform::Theme theme) {
        auto core = weak.lock();
        if (!core) return;
        const std::string payload = nlohmann::json(theme_name(theme)).dump();
        for (const auto& label : core->shell.window_labels())
            core->deliver_event(kThemeChangedEvent, payload, label);
        core->app_listeners.emit(kThemeChangedAppEvent, payload);
    });
    register_family(std::string(kChannelFamily),
                    {{"fetch", [weak](CommandContext ctx, Payload, Reply reply) {
                          auto core = weak.lock();
                          if (!core) return reply.error("data not found");
                          auto header = find_header(ctx.headers, kChannelIdHeader);
                          if (!header) return reply.error("missing channel id header");
                          std::uint32_t id = 0;
                          auto [end, ec] =
                              std::from_chars(header->data(), header->data() + header->size(), id);
                          if (ec != std::errc{} || end != header->data() + header->size())
                              return reply.error("data not found");
                          auto data = core->take(ctx.webview_label, id);
                          if (!data) return reply.error("data not found");
                          reply.ok(std::move(*data));
                      }}});
}

Bridge::~Bridge() = default;

void Bridge::register_family(std::string name, std::map<std::string, CommandHandler> commands) {
    core_->families[std::move(name)] = std::move(commands);
}

void Bridge::on_new_document(std::function<void(const std::string&)> listener) {
    core_->new_document_listeners.push_back(std::move(listener));
}

void Bridge::view_closed(const std::string& webview_label) {
    core_->forget_view(webview_label);
    std::lock_guard lock(core_->documents_mutex);
    std::erase_if(core_->documents, [&](const auto& d) { return d.second.label == webview_label; });
}

ResourceTable& Bridge::resources() { return core_->resources; }

void Bridge::emit_to(std::string_view target_label, std::string_view event_name,
                     std::string payload_json) {
    core_->deliver_event(event_name, std::move(payload_json), std::string(target_label));
}

void Bridge::emit(std::string_view event_name, std::string payload_json) {
    core_->deliver_event(event_name, std::move(payload_json), std::nullopt);
}

void Bridge::emit_app_event(std::string_view event_name, std::string payload_json) {
    if (!is_valid_event_name(event_name) || !nlohmann::json::accept(payload_json)) return;
    core_->app_listeners.emit(event_name, payload_json);
}

Result<Channel> Bridge::channel(const CommandContext& context, std::string_view key,
                                const nlohmann::json& value) {
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    const auto refuse = [&] {
        return std::unexpected(invalid_args(context.command, key,
                                            "expected a channel reference \"__CHANNEL__:<id>\""));
    };
    if (!value.is_string()) return refuse();
    const std::string& text = value.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kPrefix)) return refuse();
    std::uint32_t id = 0;
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, id);
    if (first == last || ec != std::errc{} || end != last) return refuse();
    auto shared = std::make_shared<Channel::Shared>();
    shared->core = core_;
    shared->webview = context.webview_label;
    return Channel(std::move(shared), id);
}

platform::PageBridge Bridge::page_bridge() {
    platform::PageBridge b;
    b.page_scripts = page_scripts(core_->values);
    b.carrier_scripts = carrier_scripts(core_->values);
    b.carrier_world = kCarrierWorld;
    b.request_scheme = core_->values.request_scheme;
    b.max_request_body = kMaxBodyBytes;
    b.message_handler = core_->values.message_handler;
    b.local_scheme = core_->values.local_scheme;
    auto core = core_;
    b.on_request = [core](platform::PageRequest r, platform::PageResponder respond) {
        core->on_request(std::move(r), std::move(respond));
    };
    b.on_message = [core](const std::string& label, const std::string& url,
                          const std::string& text) { core->on_message(label, url, text); };
    b.on_document_created = [core](platform::Window& w) { core->on_document_created(w); };
    b.local_files = [core](std::string_view path) { return core->local_file(path); };
    return b;
}

const std::string& Bridge::invoke_key() const { return core_->key; }

// Argument reading shared by every family.

Error invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: " + std::string(reason)};
}

Error missing_key(std::string_view command, std::string_view key) {
    return Error{"command " + std::string(command) + " missing required key " + std::string(key)};
}

const nlohmann::json* optional_arg(const Payload& args, std::string_view key) {
    if (args.raw || !args.json.is_object()) return nullptr;
    auto it = args.json.find(key);
    if (it == args.json.end() || it->is_null()) return nullptr;
    return &*it;
}

Result<const nlohmann::json*> required_arg(const Payload& args, std::string_view command,
                                           std::string_view key) {
    if (args.raw || !args.json.is_object())
        return std::unexpected(invalid_args(command, key, "the arguments must be a JSON object"));
    if (const auto* v = optional_arg(args, key)) return v;
    return std::unexpected(missing_key(command, key));
}

}  // namespace zv::bridge
