#pragma once
// The main window's navigation and permission policy.
#include "navigation/hosts.hpp"
#include "platform/shell.hpp"

namespace zv::navigation {

// Whether the main window may follow a top-level navigation. With a home
// address any https page may load (outside links are rerouted before they get
// here); without one only the built-in and always-internal schemes may.
bool main_may_navigate(const url::Url& url, const HomeUrl& home);

// Refused https and mailto navigations are handed to the desktop.
platform::NavigationCallback make_main_navigation_callback(platform::Shell& shell, HomeUrl home);

// The answer for a permission request while the main window shows `page_url`
// (nothing when its address cannot be read or parsed).
platform::PermissionAnswer main_permission_answer(platform::PermissionKind kind,
                                                  const std::optional<url::Url>& page_url,
                                                  const HomeUrl& home);

// Decides by the main window's top-level address, never by the requesting
// frame's: only pages on the exact home host get the media and clipboard grants.
platform::PermissionCallback make_main_permission_callback(platform::Shell& shell, HomeUrl home);

}  // namespace zv::navigation
