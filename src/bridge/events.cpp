/*
 * Keeps the listeners of each web view under one mutex and works out which of them an event
 * reaches. Registration returns an id that removal takes back, and forgetting a web view drops its
 * whole list at once. Matching returns copied id pairs, so the lock is already free when the
 * caller acts on them.
 */
#include "bridge/events.hpp"

#include <algorithm>

namespace zv::bridge {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::uint32_t EventHub::listen(const std::string& webview, const std::string& event,
                               EventTarget target, std::uint32_t callback) {
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    // Unsigned wraparound after 4294967295 gives 0, which is skipped, so no listener has id 0.
    if (next_id_ == 0) next_id_ = 1;
    by_webview_[webview].push_back({event, std::move(target), id, callback});
    return id;
}

void EventHub::unlisten(const std::string& webview, const std::string& event,
                        std::uint32_t listener) {
    std::lock_guard lock(mutex_);
    auto it = by_webview_.find(webview);
    if (it == by_webview_.end()) return;
    // Both id and name must match; a known id under another event's name removes nothing.
    std::erase_if(it->second,
                  [&](const Listener& l) { return l.id == listener && l.event == event; });
    if (it->second.empty()) by_webview_.erase(it);
}

void EventHub::forget(const std::string& webview) {
    std::lock_guard lock(mutex_);
    by_webview_.erase(webview);
}

std::map<std::string, EventHub::Pairs> EventHub::recipients(
    std::string_view event, const std::optional<std::string>& target) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, Pairs> out;
    for (const auto& [webview, listeners] : by_webview_) {
        for (const auto& l : listeners) {
            if (l.event != event) continue;
            bool wanted = true;
            if (target) {
                // For target "main", an unlabelled listener matches only inside web view "main";
                // one labelled "main" matches from any web view.
                wanted = l.target.label ? *l.target.label == *target : webview == *target;
            }
            if (wanted) out[webview].emplace_back(l.id, l.callback);
        }
    }
    return out;
}

}  // namespace zv::bridge
