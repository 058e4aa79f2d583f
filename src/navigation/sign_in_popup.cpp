/*
 * Builds sign-in popups and decides where they may go and when they end. create_sign_in_popup()
 * numbers a popup and gives the shell its settings, whose callbacks carry the policy. Two things
 * end a popup: a navigation to the home host or the close sentinel, and an answer from the home
 * host to a submission it carried. Both callbacks post close_and_return() to the shell's loop and
 * do not touch the window themselves. They keep the label instead of a window pointer, because the
 * window may be gone by then.
 */
#include "navigation/sign_in_popup.hpp"

#include "navigation/link_routing.hpp"

namespace zv::navigation {

std::atomic<std::uint64_t> SignInPopupCounter{0};

std::string PopupCloseShim() {
    // Frames and windows without an opener (the main window shares this script
    // on engines that give related views one set of scripts) keep the default.
    std::string s;
    s += "(function () {\n";
    s += "  if (window.top !== window || !window.opener) return;\n";
    s += "  window.close = function () {\n";
    // The address is inserted as a quoted script literal. It is not meant to load: ends_popup()
    // recognises its host and the navigation callback refuses it.
    s += "    location.href = " + js_string_literal(popup_close_url()) + ";\n";
    s += "  };\n";
    s += "})();";
    return s;
}

platform::WindowSettings sign_in_popup_settings(platform::Shell& shell, const std::string& label,
                                                const HomeUrl& home,
                                                const platform::WindowRequestFeatures& features) {
    platform::WindowSettings settings;
    auto& def = settings.definition;
    def.label = label;
    def.url = "about:blank";
    if (features.position) {
        def.x = features.position->first;
        def.y = features.position->second;
    }
    if (features.size) {
        def.width = features.size->first;
        def.height = features.size->second;
    }
    settings.opener = features.opener;
    def.title = std::string(SignInPopupTitle);
    settings.init_scripts.push_back(PopupCloseShim());
    // A page's requested size never applies: sign-in pages are laid out for this one.
    def.width = SignInPopupWidth;
    def.height = SignInPopupHeight;
    // The callbacks copy label and home but hold the shell by reference, so the shell must outlive
    // the window.
    settings.on_navigation = make_popup_navigation_callback(shell, label, home);
    // Uses the verdict without effects, so asking it does not schedule a close.
    settings.may_navigate = [home](const url::Url& url) { return popup_may_navigate(url, home); };
    settings.on_submission = [home](const url::Url& url) {
        return popup_carries_submission(url, home);
    };
    settings.on_submission_answer = make_popup_submission_answer_callback(shell, label, home);
    // A popup opens no further windows and is granted no permissions, whatever its page asks for.
    settings.on_new_window = [](const url::Url&, platform::WindowRequestFeatures) {
        return platform::NewWindowAnswer::deny();
    };
    settings.on_permission = [](platform::PermissionKind) {
        return platform::PermissionAnswer::Deny;
    };
    return settings;
}

Result<platform::Window*> create_sign_in_popup(platform::Shell& shell, const HomeUrl& home,
                                               const platform::WindowRequestFeatures& features) {
    const std::uint64_t n = SignInPopupCounter.fetch_add(1, std::memory_order_seq_cst);
    // The counter starts at 0, so the labels run "signin-0", "signin-1" and so on.
    const std::string label = std::string(SignInPopupLabelPrefix) + std::to_string(n);
    return shell.create_window(sign_in_popup_settings(shell, label, home, features));
}

namespace {

// Shared by popup_may_navigate() and the navigation callback, so that the verdict and the effect
// agree on what ends a popup.
bool ends_popup(const url::Url& url, const HomeUrl& home) {
    return is_home_host(url, home) || host_of(url) == PopupCloseHost;
}

}  // namespace

bool popup_may_navigate(const url::Url& url, const HomeUrl& home) {
    // The ending addresses are ruled out first: the home host stays refused even if the list of
    // allowed pages were to contain it.
    return !ends_popup(url, home) && is_popup_allowed_url(url);
}

platform::NavigationCallback make_popup_navigation_callback(platform::Shell& shell,
                                                            std::string label, HomeUrl home) {
    return [&shell, label = std::move(label), home = std::move(home)](const url::Url& url) {
        const bool to_home = is_home_host(url, home);
        if (ends_popup(url, home)) {
            std::optional<std::string> return_url;
            // Only a home address is handed on. For the close sentinel this stays empty, and the
            // main window keeps its page.
            if (to_home) return_url = url.href();
            // Windows must not be closed or moved from inside the engine's
            // navigation callback; the loop does it right after.
            shell.post([&shell, label, return_url = std::move(return_url)] {
                close_and_return(shell, label, return_url);
            });
            // Refused in the popup in both cases; a home address is loaded by the main window
            // instead.
            return false;
        }
        return is_popup_allowed_url(url);
    };
}

bool popup_carries_submission(const url::Url& target, const HomeUrl& home) {
    return is_home_host(target, home);
}

platform::NavigationCallback make_popup_submission_answer_callback(platform::Shell& shell,
                                                                   std::string label,
                                                                   HomeUrl home) {
    return [&shell, label = std::move(label), home = std::move(home)](const url::Url& answered) {
        // Without a home address there is nothing to return to, so the popup goes on showing its
        // answers.
        if (!home || !is_home_host(answered, home)) return false;
        // As for a redirect home: the popup closes first, after the callback.
        shell.post([&shell, label, return_url = home->href()] {
            // The main window gets the home address itself and not `answered`, which was reached
            // by a submission that must not be repeated.
            close_and_return(shell, label, return_url);
        });
        return true;
    };
}

void close_and_return(platform::Shell& shell, const std::string& label,
                      const std::optional<std::string>& return_url) {
    // The user may have closed the popup before the posted call runs; the main window is still
    // navigated then.
    if (auto* popup = shell.find_window(label)) (void)popup->close();
    if (!return_url) return;
    if (auto* main = shell.find_window(MainWindowLabel)) (void)main->navigate(*return_url);
}

}  // namespace zv::navigation
