/*
 * Keeps, for each web view, a table of shared objects that are named by number. Ids come from one
 * counter shared by all views, yet every lookup starts from the view's own table, so an id made
 * for another view is not found. One mutex guards tables and counter.
 */
#include "bridge/resources.hpp"

#include <utility>

namespace zv::bridge {

Result<ResourceId> ResourceTable::add(const std::string& webview,
                                      std::shared_ptr<Resource> resource) {
    if (!resource) return fail("no resource");
    std::lock_guard lock(mutex_);
    auto& table = views_[webview];
    if (table.size() >= kMaxPerView)
        return fail("too many resources: close some before making more (at most " +
                    std::to_string(kMaxPerView) + " per page)");
    // After 4294967295 the counter wraps to 0 and stays there, so ids run out instead of
    // repeating.
    if (next_ == 0) return fail("no resource ids left");
    const ResourceId id = next_++;
    table.emplace(id, std::move(resource));
    return id;
}

std::shared_ptr<Resource> ResourceTable::get(const std::string& webview, ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto view = views_.find(webview);
    if (view == views_.end()) return nullptr;
    auto it = view->second.find(id);
    // The caller gets its own share, so the object survives a close on another thread.
    return it == view->second.end() ? nullptr : it->second;
}

bool ResourceTable::close(const std::string& webview, ResourceId id) {
    std::shared_ptr<Resource> gone;  // released after the lock: a destructor may call back
    {
        std::lock_guard lock(mutex_);
        auto view = views_.find(webview);
        if (view == views_.end()) return false;
        auto it = view->second.find(id);
        if (it == view->second.end()) return false;
        gone = std::move(it->second);
        view->second.erase(it);
    }
    return true;
}

void ResourceTable::forget(const std::string& webview) {
    // Outlives the lock, as in close.
    std::map<ResourceId, std::shared_ptr<Resource>> gone;
    {
        std::lock_guard lock(mutex_);
        auto view = views_.find(webview);
        if (view == views_.end()) return;
        gone = std::move(view->second);
        views_.erase(view);
    }
}

std::size_t ResourceTable::count(const std::string& webview) const {
    std::lock_guard lock(mutex_);
    auto view = views_.find(webview);
    return view == views_.end() ? 0 : view->second.size();
}

}  // namespace zv::bridge
