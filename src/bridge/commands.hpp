#pragma once
// The command API of the page bridge: what a command handler receives when a
// page calls it, and how it answers. A page names a command by its key:
// "plugin:<family>|<command>" for the shell's built-in families, a bare name
// for the program's own commands.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.hpp"
#include "support/error.hpp"

namespace zv::bridge {

// The origin pages of the shell's own local content present (Origin header,
// fetch Origin). Pages of the hosted application are remote.
inline constexpr std::string_view kLocalOrigin = "zorvane://localhost";

// The value of a successful answer (or of a channel message).
struct Answer {
    enum class Kind { Json, Text, Bytes };
    Kind kind = Kind::Json;
    std::string text;                 // JSON text (Json) or plain text (Text)
    std::vector<std::uint8_t> bytes;  // Bytes

    static Answer json(const nlohmann::json& value) { return {Kind::Json, value.dump(), {}}; }
    static Answer json(const nlohmann::ordered_json& value) {
        return {Kind::Json, value.dump(), {}};
    }
    // Already serialized JSON (kept as is, member order included).
    static Answer json_text(std::string json) { return {Kind::Json, std::move(json), {}}; }
    static Answer plain(std::string text) { return {Kind::Text, std::move(text), {}}; }
    static Answer raw(std::vector<std::uint8_t> bytes) {
        return {Kind::Bytes, {}, std::move(bytes)};
    }
    static Answer null() { return {Kind::Json, "null", {}}; }
};

// The one answer of a call: a value, or an error whose message the page's error
// callback receives. Copyable; callable from any thread; only the first call
// counts, later ones are ignored.
class Reply {
  public:
    Reply() = default;
    explicit Reply(std::function<void(Result<Answer>)> deliver)
        : state_(std::make_shared<State>(std::move(deliver))) {}

    void operator()(Result<Answer> answer) const {
        if (!state_ || state_->done.exchange(true)) return;
        if (state_->deliver) state_->deliver(std::move(answer));
    }
    void ok(Answer answer) const { (*this)(std::move(answer)); }
    void error(std::string message) const { (*this)(fail(std::move(message))); }

  private:
    struct State {
        explicit State(std::function<void(Result<Answer>)> d) : deliver(std::move(d)) {}
        std::function<void(Result<Answer>)> deliver;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string url;  // the calling page's URL (transport A: its origin)
    bool is_local() const { return kind == Kind::Local; }
};

// Scope data of the permission grants that let the call through, in grant
// order (followed by the family's global scope).
struct CallScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Looks a header up without regard to case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

class Bridge;

struct CommandContext {
    platform::Shell& shell;  // main thread only (post() from anywhere)
    Bridge& bridge;          // emit_to / channels, from any thread
    std::string window_label;
    std::string webview_label;
    CallOrigin origin;
    std::string command_key;  // the full key, e.g. "plugin:http|fetch"
    std::string command;      // the command name within its family, e.g. "fetch"
    CallScope scope;
    Headers headers;  // the request's headers (transport A) or options.headers
};

// A call's arguments: a JSON value (an object by default), or raw bytes when
// the page sent an ArrayBuffer / typed array.
struct Payload {
    nlohmann::json json = nlohmann::json::object();
    std::optional<std::vector<std::uint8_t>> raw;
};

// A command handler runs on the main thread and answers through `reply`, at
// once or later from any thread (long work belongs on a worker thread).
using CommandHandler = std::function<void(CommandContext context, Payload args, Reply reply)>;

// The program's own (bare-named) commands: the answer's JSON text, or nothing
// when the name is not one of them ("Command {} not found").
using AppCommandHandler = std::function<std::optional<std::string>(std::string_view name)>;

// Argument reading, with the texts pages see.
//   "invalid args `{key}` for command `{command}`: {reason}"
Error invalid_args(std::string_view command, std::string_view key, std::string_view reason);
//   "command {command} missing required key {key}"
Error missing_key(std::string_view command, std::string_view key);
// The member `key` of the JSON object arguments; missing/null -> missing_key;
// arguments that are raw bytes or not an object -> invalid_args.
Result<const nlohmann::json*> required_arg(const Payload& args, std::string_view command,
                                           std::string_view key);
// The member `key`, or nullptr when it is absent or null.
const nlohmann::json* optional_arg(const Payload& args, std::string_view key);

// A page-side channel, named by a "__CHANNEL__:<id>" argument. Messages go to
// the web view that made the call, in order, each with its sequence number.
class Channel {
  public:
    std::uint32_t id() const { return id_; }
    // Any thread. Small JSON runs the channel callback directly; raw bytes and
    // large JSON travel through the channel-data fetch.
    void send(Answer message) const;

  private:
    friend class Bridge;
    struct Shared;
    Channel(std::shared_ptr<Shared> shared, std::uint32_t id)
        : shared_(std::move(shared)), id_(id) {}
    std::shared_ptr<Shared> shared_;
    std::uint32_t id_ = 0;
};

}  // namespace zv::bridge
