#pragma once
// Sign-in popups: small windows that share the main window's browser profile,
// may show only sign-in pages, and close themselves when the sign-in is done,
// handing a redirect to the application's home host over to the main window.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "navigation/hosts.hpp"
#include "navigation/window_labels.hpp"
#include "platform/shell.hpp"

namespace zv::navigation {

// Numbers the popups of this process; a label is never reused.
extern std::atomic<std::uint64_t> SignInPopupCounter;

inline constexpr std::string_view SignInPopupLabelPrefix = "signin-";
inline constexpr std::string_view SignInPopupTitle = "Sign in";
inline constexpr double SignInPopupWidth = 520;
inline constexpr double SignInPopupHeight = 680;

// Runs at the start of every top-level document of a popup: turns the page's
// window.close() into a navigation to the close sentinel, which the popup's
// navigation policy recognises.
std::string PopupCloseShim();

// The settings of popup `label` for a new-window request with `features`.
platform::WindowSettings sign_in_popup_settings(platform::Shell& shell, const std::string& label,
                                                const HomeUrl& home,
                                                const platform::WindowRequestFeatures& features);

// Takes the next number and builds the popup. The number is used up even when
// building fails.
Result<platform::Window*> create_sign_in_popup(platform::Shell& shell, const HomeUrl& home,
                                               const platform::WindowRequestFeatures& features);

// The verdict of a popup's navigation policy, without its effects.
bool popup_may_navigate(const url::Url& url, const HomeUrl& home);

// A popup's navigation policy. A navigation to the close sentinel or to the
// home host is refused and schedules the popup's closing (with the home address
// handed to the main window); otherwise only sign-in pages may load.
platform::NavigationCallback make_popup_navigation_callback(platform::Shell& shell,
                                                            std::string label, HomeUrl home);

// A form submission of a popup's top document that is not a GET (a provider's
// response_mode=form_post answer, which posts the code to the application): one
// to the home host goes ahead in the popup, which shares the main window's
// profile, so the application receives it exactly once with its method and body.
bool popup_carries_submission(const url::Url& target, const HomeUrl& home);

// The application's final answer to a submission the popup carried, at
// `answered`: on the home host, the popup closes and the main window loads the
// home address (which the answer's cookies now sign in); the answer is not
// shown. A redirect answer is a navigation like any other: a GET to the home
// host closes the popup and loads that address in the main window.
platform::NavigationCallback make_popup_submission_answer_callback(platform::Shell& shell,
                                                                   std::string label, HomeUrl home);

// Closes the popup `label` (when it still exists), then navigates the main
// window to `return_url` (when given and the main window exists). Errors are
// dropped: the user is left with at worst an open popup.
void close_and_return(platform::Shell& shell, const std::string& label,
                      const std::optional<std::string>& return_url);

}  // namespace zv::navigation
