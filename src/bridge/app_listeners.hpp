#pragma once
// The channels pages registered for the program's own events (the desktop's
// theme switching, for instance), per web view. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/commands.hpp"
#include "support/error.hpp"

namespace zv::bridge {

class AppListeners {
  public:
    // The most listeners one web view may hold at a time: a page that keeps
    // registering cannot grow the shell without bound.
    static constexpr std::size_t kMaxPerView = 256;

    // A listener id (never 0). The same channel registered again for the same
    // event keeps its one registration and id.
    Result<std::uint32_t> add(const std::string& webview, const std::string& event,
                              Channel channel);
    // Drops the view's registrations of the channel for the event; false when
    // there were none.
    bool remove(const std::string& webview, std::string_view event, std::uint32_t channel_id);
    // A new document in the web view: its channels are gone.
    void forget(const std::string& webview);
    std::size_t count(const std::string& webview) const;

    // Sends `payload_json` (valid JSON) to every channel registered for the event.
    void emit(std::string_view event, const std::string& payload_json) const;

  private:
    struct Listener {
        std::string event;
        std::uint32_t id;
        Channel channel;
    };
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Listener>, std::less<>> by_webview_;
    std::uint32_t next_id_ = 1;
};

}  // namespace zv::bridge
