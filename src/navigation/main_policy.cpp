/*
 * Decides what the main window may load and which permissions its page gets. Each policy is a
 * plain function of its inputs, wrapped by a factory whose callback supplies the live state and
 * carries out side effects. The callbacks own their copy of the home address but refer to the
 * shell, which must outlive them.
 */
#include "navigation/main_policy.hpp"

#include "navigation/window_labels.hpp"

namespace zv::navigation {

bool main_may_navigate(const url::Url& url, const HomeUrl& home) {
    if (!home) return is_internal_url(url, std::nullopt);
    const std::string_view scheme = url.scheme();
    return scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data";
}

platform::NavigationCallback make_main_navigation_callback(platform::Shell& shell, HomeUrl home) {
    return [&shell, home = std::move(home)](const url::Url& url) {
        const bool allowed = main_may_navigate(url, home);
        // With a home address https is always allowed, so only mailto reaches the desktop here;
        // without one, https does too.
        if (!allowed && is_externally_openable(url)) (void)shell.open_url(url.href());
        return allowed;
    };
}

platform::PermissionAnswer main_permission_answer(platform::PermissionKind kind,
                                                  const std::optional<url::Url>& page_url,
                                                  const HomeUrl& home) {
    using platform::PermissionAnswer;
    using platform::PermissionKind;
    // Without a home address is_home_host is false for every page, so every request is denied.
    if (!page_url || !is_home_host(*page_url, home)) return PermissionAnswer::Deny;
    switch (kind) {
        case PermissionKind::Microphone:
        case PermissionKind::Camera:
        case PermissionKind::ClipboardRead:
            return PermissionAnswer::Allow;
        default:
            // The engine asks the user, as a browser would.
            return PermissionAnswer::Default;
    }
}

platform::PermissionCallback make_main_permission_callback(platform::Shell& shell, HomeUrl home) {
    return [&shell, home = std::move(home)](platform::PermissionKind kind) {
        // Stays empty when the window is missing or its address is absent or unparsable, and the
        // answer is then Deny.
        std::optional<url::Url> page_url;
        if (auto* main = shell.find_window(MainWindowLabel)) {
            if (auto text = main->current_url()) {
                if (auto parsed = url::Url::parse(*text)) page_url = std::move(*parsed);
            }
        }
        return main_permission_answer(kind, page_url, home);
    };
}

}  // namespace zv::navigation
