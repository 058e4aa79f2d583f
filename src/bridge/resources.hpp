#pragma once
// What pages make and hold by number: images, menus, menu items, tray icons.
// Each web view has its own table; a page can reach only its own view's
// entries, and they all go when the view starts a new document or closes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/error.hpp"

namespace zv::bridge {

using ResourceId = std::uint32_t;

class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    // The most entries one web view may hold at a time.
    static constexpr std::size_t kMaxPerView = 4096;

    // A new id (never 0, not reused while the process runs), or an error when
    // the view holds kMaxPerView entries already.
    Result<ResourceId> add(const std::string& webview, std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> get(const std::string& webview, ResourceId id) const;
    template <class T>
    std::shared_ptr<T> get_as(const std::string& webview, ResourceId id) const {
        return std::dynamic_pointer_cast<T>(get(webview, id));
    }
    // Drops one entry; false when the view has no such id. Whatever else
    // still shares the resource keeps it alive.
    bool close(const std::string& webview, ResourceId id);
    // Drops every entry of the view.
    void forget(const std::string& webview);
    std::size_t count(const std::string& webview) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::map<ResourceId, std::shared_ptr<Resource>>, std::less<>> views_;
    ResourceId next_ = 1;
};

}  // namespace zv::bridge
