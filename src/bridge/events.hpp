#pragma once
// Who listens for which event: the listeners pages registered, per web view.
// Thread-safe; delivery (script evaluation) is the bridge's job.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::bridge {

// Letters, digits, "-", "/", ":" and "_"; at least one character.
bool is_valid_event_name(std::string_view name);

// What a listener listens on: any event of the name, or only events addressed
// to one label.
struct EventTarget {
    std::optional<std::string> label;  // nothing = any target
};

class EventHub {
  public:
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // listener id, callback id

    std::uint32_t listen(const std::string& webview, const std::string& event, EventTarget target,
                         std::uint32_t callback);
    void unlisten(const std::string& webview, const std::string& event, std::uint32_t listener);
    // A new document in the web view: its callbacks are gone.
    void forget(const std::string& webview);

    // Listeners of `event` to run, per web view. With a target label, a listener
    // receives the event when it listens on that label, or on any target from
    // inside the web view of that label; without one, every listener does.
    std::map<std::string, Pairs> recipients(std::string_view event,
                                            const std::optional<std::string>& target) const;

  private:
    struct Listener {
        std::string event;
        EventTarget target;
        std::uint32_t id;
        std::uint32_t callback;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Listener>, std::less<>> by_webview_;
    std::uint32_t next_id_ = 1;
};

}  // namespace zv::bridge
