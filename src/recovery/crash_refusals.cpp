#include "recovery/crash_refusals.hpp"

#include "url/url.hpp"

namespace zv::recovery {
namespace {

// Only the loads of the moment matter; a page starting more navigations than
// this between two loads that end is not tracked further.
constexpr std::size_t kUnderWayLimit = 64;
// Every crash adds a few; a window reloads after a crash at most once in a
// while (a crash loop shows the shell's page), so this lasts for hours.
constexpr std::size_t kRefusedLimit = 256;
// Longer addresses (a frame's data: document, say) are not kept: 64 of them
// could hold hundreds of MiB. A page's own navigations are far shorter.
constexpr std::size_t kLongestAddress = 8192;

// The origin of `address`, or "" for an address without one of its own.
std::string origin_of(std::string_view address) {
    auto parsed = url::Url::parse(address);
    if (!parsed) return {};
    std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;
}

void add_bounded(std::set<std::string, std::less<>>& set, std::string_view value,
                 std::size_t limit) {
    if (set.size() < limit) set.emplace(value);
}

}  // namespace

void CrashRefusals::navigation_started(std::string_view address) {
    if (address.empty() || address.size() > kLongestAddress) return;
    if (under_way_.size() >= kUnderWayLimit) under_way_.clear();
    under_way_.emplace(address);
}

void CrashRefusals::load_started() { last_failed_.clear(); }

void CrashRefusals::load_succeeded(std::string_view asked, std::string_view loaded) {
    last_failed_.clear();
    // Its address may have changed on the way (a redirect): both loaded.
    if (auto it = under_way_.find(asked); it != under_way_.end()) under_way_.erase(it);
    if (auto it = under_way_.find(loaded); it != under_way_.end()) under_way_.erase(it);
}

void CrashRefusals::load_failed(std::string_view asked) {
    if (asked.empty() || asked.size() > kLongestAddress) return;
    if (last_failed_.size() >= kUnderWayLimit) last_failed_.clear();
    last_failed_.emplace(asked);
}

void CrashRefusals::process_crashed(std::string_view page) {
    std::set<std::string, std::less<>> culprits;
    for (const auto& address : last_failed_)
        if (under_way_.contains(address)) culprits.insert(address);
    const std::string page_origin = origin_of(page);
    for (const auto& address : culprits.empty() ? under_way_ : culprits) {
        if (address == page) continue;
        add_bounded(addresses_, address, kRefusedLimit);
        if (culprits.empty()) continue;
        if (auto origin = origin_of(address); !origin.empty() && origin != page_origin)
            add_bounded(origins_, origin, kRefusedLimit);
    }
    forget_under_way();
}

void CrashRefusals::process_ended() { forget_under_way(); }

void CrashRefusals::forget_under_way() {
    under_way_.clear();
    last_failed_.clear();
}

std::string CrashRefusals::refusal(std::string_view address, std::string_view page) const {
    if (address.empty() || address == page) return {};
    if (addresses_.contains(address)) return "it was loading when the web process crashed";
    if (origins_.empty()) return {};
    if (auto origin = origin_of(address);
        !origin.empty() && origins_.contains(origin) && origin != origin_of(page))
        return "a load from " + origin + " crashed the web process before";
    return {};
}

}  // namespace zv::recovery
