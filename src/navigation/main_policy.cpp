/*
 * Decides which addresses the main window may load and which permissions its page gets. Plain
 * functions judge an address against the home address, and the make_ functions wrap them in
 * callbacks that hold the shell by reference, so the shell must outlive them. A permission left at
 * Default can be settled from remembered answers; the answered callback stores those and passes
 * the notification origins on to the shell.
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
        // Only a refused address goes to the desktop, so one navigation never opens in both
        // places. With a home address https has already been allowed, which leaves mailto to be
        // handed over here.
        if (!allowed && is_externally_openable(url)) (void)shell.open_url(url.href());
        return allowed;
    };
}

platform::PermissionAnswer main_permission_answer(platform::PermissionKind kind,
                                                  const std::optional<url::Url>& page_url,
                                                  const HomeUrl& home) {
    using platform::PermissionAnswer;
    using platform::PermissionKind;
    // Tested before the kind, so a page on another host, such as a sign-in provider loaded in this
    // window, is denied outright and does not even get a prompt.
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

namespace {
std::optional<url::Url> main_page_url(platform::Shell& shell) {
    if (auto* main = shell.find_window(MainWindowLabel)) {
        if (auto text = main->current_url()) {
            if (auto parsed = url::Url::parse(*text)) return std::move(*parsed);
        }
    }
    return std::nullopt;
}
}  // namespace

platform::PermissionCallback make_main_permission_callback(platform::Shell& shell, HomeUrl home) {
    return make_main_permission_callback(shell, std::move(home), nullptr);
}

platform::PermissionCallback make_main_permission_callback(
    platform::Shell& shell, HomeUrl home, std::shared_ptr<PermissionMemory> memory) {
    return [&shell, home = std::move(home),
            memory = std::move(memory)](platform::PermissionKind kind) {
        // Read again at each request, because the window may have moved to another host since the
        // callback was made.
        const auto page_url = main_page_url(shell);
        const auto answer = main_permission_answer(kind, page_url, home);
        // Memory only refines Default: a Deny for a foreign page or an Allow for the camera
        // returns here, so a stored answer cannot override either.
        if (answer != platform::PermissionAnswer::Default || !memory || !page_url) return answer;
        if (auto allowed = memory->recall(page_url->origin(), kind))
            return *allowed ? platform::PermissionAnswer::Allow : platform::PermissionAnswer::Deny;
        return answer;
    };
}

void share_notification_origins(platform::Shell& shell, const PermissionMemory& memory) {
    using platform::PermissionKind;
    shell.set_notification_origins(memory.origins(PermissionKind::Notifications, true),
                                   memory.origins(PermissionKind::Notifications, false));
}

platform::PermissionAnsweredCallback make_permission_answered_callback(
    platform::Shell& shell, std::shared_ptr<PermissionMemory> memory,
    std::function<void(const Error&)> report) {
    return [&shell, memory = std::move(memory), report = std::move(report)](
               platform::PermissionKind kind, const std::string& page_url, bool allowed) {
        if (!memory || !is_remembered_kind(kind)) return;
        auto parsed = url::Url::parse(page_url);
        if (!parsed) return;
        // A failed save does not return early, so the shell is still told the origins below.
        if (auto kept = memory->remember(parsed->origin(), kind, allowed); !kept && report)
            report(kept.error());
        share_notification_origins(shell, *memory);
    };
}

}  // namespace zv::navigation
