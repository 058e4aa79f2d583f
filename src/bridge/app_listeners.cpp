/*
 * Keeps, per web view, the channels that asked for an event, and sends each emitted payload to the
 * matching ones. One mutex guards the map and the id counter, and emit releases it before sending.
 */
#include "bridge/app_listeners.hpp"

#include <algorithm>

namespace zv::bridge {

Result<std::uint32_t> AppListeners::add(const std::string& webview, const std::string& event,
                                        Channel channel) {
    std::lock_guard lock(mutex_);
    auto& listeners = by_webview_[webview];
    // Checked before the limit, so a full page can still repeat a registration. Keeping the old
    // channel also keeps its running message index; Bridge::channel starts a new one at 0.
    for (const auto& l : listeners)
        if (l.event == event && l.channel.id() == channel.id()) return l.id;
    if (listeners.size() >= kMaxPerView)
        return fail("too many app listeners in this page (at most " + std::to_string(kMaxPerView) +
                    ")");
    const std::uint32_t id = next_id_++;
    // After 4294967295 the counter wraps to 0, which is not a valid id, so it goes on from 1.
    if (next_id_ == 0) next_id_ = 1;
    listeners.push_back({event, id, std::move(channel)});
    return id;
}

bool AppListeners::remove(const std::string& webview, std::string_view event,
                          std::uint32_t channel_id) {
    std::lock_guard lock(mutex_);
    auto it = by_webview_.find(webview);
    if (it == by_webview_.end()) return false;
    const auto removed = std::erase_if(it->second, [&](const Listener& l) {
        return l.event == event && l.channel.id() == channel_id;
    });
    // Drops the map entry with its last listener, so idle views leave nothing behind.
    if (it->second.empty()) by_webview_.erase(it);
    return removed > 0;
}

void AppListeners::forget(const std::string& webview) {
    std::lock_guard lock(mutex_);
    by_webview_.erase(webview);
}

std::size_t AppListeners::count(const std::string& webview) const {
    std::lock_guard lock(mutex_);
    auto it = by_webview_.find(webview);
    return it == by_webview_.end() ? 0 : it->second.size();
}

// Works on copies, so a channel removed after the lock is released may still get this message.
void AppListeners::emit(std::string_view event, const std::string& payload_json) const {
    std::vector<Channel> recipients;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [webview, listeners] : by_webview_)
            for (const auto& l : listeners)
                if (l.event == event) recipients.push_back(l.channel);
    }
    // Sent outside the lock: a channel hands its message to the bridge's queue.
    for (const auto& channel : recipients) channel.send(Answer::json_text(payload_json));
}

}  // namespace zv::bridge
