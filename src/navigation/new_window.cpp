/*
 * Sorts a new-window request by its address and carries out the result. The order of the tests
 * settles addresses that fit several cases: sign-in first, then loading in place, then the
 * desktop, with refusal for the rest. Only the popup case gives the engine a window; the others
 * answer deny even when the page has been sent elsewhere.
 */
#include "navigation/new_window.hpp"

#include "navigation/sign_in_popup.hpp"
#include "navigation/window_labels.hpp"

namespace zv::navigation {

namespace {

bool wants_sign_in_popup(const url::Url& url) {
    if (url.scheme() == "https") {
        const auto host = host_of(url);
        if (host && is_sign_in_host(*host)) return true;
    }
    // Sign-in libraries open an empty popup first and point it at the provider later.
    return url.href() == "about:blank";
}

}  // namespace

NewWindowDestination new_window_destination(const url::Url& url, const HomeUrl& home) {
    if (wants_sign_in_popup(url)) return NewWindowDestination::SignInPopup;
    // Never a second application window: the page loads in place.
    if (url.scheme() == "https" && is_internal_url(url, home))
        return NewWindowDestination::MainWindow;
    if (is_externally_openable(url)) return NewWindowDestination::Desktop;
    return NewWindowDestination::Nowhere;
}

platform::NewWindowCallback make_main_new_window_callback(platform::Shell& shell, HomeUrl home) {
    return [&shell, home = std::move(home)](const url::Url& url,
                                            platform::WindowRequestFeatures features) {
        using platform::NewWindowAnswer;
        switch (new_window_destination(url, home)) {
            case NewWindowDestination::SignInPopup: {
                auto popup = create_sign_in_popup(shell, home, features);
                // When the popup cannot be created the request is refused, with no fallback to the
                // main window or the desktop.
                return popup ? NewWindowAnswer::create(**popup) : NewWindowAnswer::deny();
            }
            case NewWindowDestination::MainWindow:
                if (auto* main = shell.find_window(MainWindowLabel))
                    (void)main->navigate(url.href());
                return NewWindowAnswer::deny();
            case NewWindowDestination::Desktop:
                (void)shell.open_url(url.href());
                return NewWindowAnswer::deny();
            case NewWindowDestination::Nowhere:
                return NewWindowAnswer::deny();
        }
        return NewWindowAnswer::deny();
    };
}

}  // namespace zv::navigation
