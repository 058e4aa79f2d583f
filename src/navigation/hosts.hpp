#pragma once
// Which hosts belong to the application, and the pure predicates every
// navigation, new-window and popup decision is built on. All tests run on URLs
// already parsed the way the web engine parses them (lower-case scheme and
// host, ASCII form of international names), and compare bytes exactly.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace zv::navigation {

// Identity providers whose pages open as sign-in popups: Google accounts,
// YouTube accounts, Apple ID.
inline constexpr std::array<std::string_view, 3> SignInProviderHosts{
    "accounts.google.com", "accounts.youtube.com", "appleid.apple.com"};
// Hosts the Google sign-in pages pull scripts and images from; a popup may load
// them, but they are not part of the application.
inline constexpr std::array<std::string_view, 3> SignInAssetHosts{
    "www.google.com", "www.gstatic.com", "ssl.gstatic.com"};
// Checkout pages that must stay inside the application window.
inline constexpr std::array<std::string_view, 3> PaymentHosts{"whop.com", "checkout.stripe.com",
                                                              "hooks.stripe.com"};
inline constexpr std::string_view PaymentDomainSuffix = ".whop.com";
// Every project of the database service gets its own host under this domain.
inline constexpr std::string_view DatabaseServiceSuffix = ".supabase.co";
// A name under the reserved ".invalid" domain can never resolve, so a
// navigation to it can only be our popup's request to close itself.
inline constexpr std::string_view PopupCloseHost = "zorvane-popup-close.invalid";
// The scheme the window shell serves the built-in front-end files under.
inline constexpr std::string_view LocalContentScheme = "zorvane";

// The main window's configured https start address; absent when the shell
// shows its built-in pages or anything that is not https.
using HomeUrl = std::optional<url::Url>;

// HomeUrl from a window definition's `url`: an absolute URL with the scheme
// "https", or nothing.
HomeUrl home_url_from(std::string_view definition_url);

using url::host_of;

// "https://" + PopupCloseHost + "/": where the popup goes when its page closes it.
std::string popup_close_url();

// The host of the home address; nothing without one.
std::optional<std::string> home_host(const HomeUrl& home);

// "app.R" has the aliases R and "www.R" when R contains a dot; otherwise none.
std::vector<std::string> home_aliases(const HomeUrl& home);

bool is_home_host(const url::Url& url, const HomeUrl& home);
bool is_sign_in_host(std::string_view host);
bool is_sign_in_asset_host(std::string_view host);
bool is_payment_host(std::string_view host);
bool is_database_service_host(std::string_view host);

// Whether the address belongs to the application (its own hosts, the database
// service, payments, sign-in providers, and the always-internal schemes).
bool is_internal_url(const url::Url& url, const HomeUrl& home);
// Addresses the operating system can take over: "https" and "mailto".
bool is_externally_openable(const url::Url& url);
// Whether a sign-in popup may show the address.
bool is_popup_allowed_url(const url::Url& url);

// The home host, its aliases and the payment hosts, in that order.
std::vector<std::string> OwnHosts(const HomeUrl& home);
// OwnHosts followed by the sign-in provider hosts.
std::vector<std::string> InsideHosts(const HomeUrl& home);

}  // namespace zv::navigation
