#pragma once
// The main window's navigation and permission policy.
#include <memory>

#include "navigation/hosts.hpp"
#include "navigation/permission_memory.hpp"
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
// The same, where a kind the engine would ask the user about is answered as
// the user answered before for the page's origin (`memory`).
platform::PermissionCallback make_main_permission_callback(
    platform::Shell& shell, HomeUrl home, std::shared_ptr<PermissionMemory> memory);

// Keeps the user's answer to a prompt for the origin of the page that asked,
// and tells the shell the notification origins that follow. A failure to keep
// it goes to `report`; the answer still holds for the session.
platform::PermissionAnsweredCallback make_permission_answered_callback(
    platform::Shell& shell, std::shared_ptr<PermissionMemory> memory,
    std::function<void(const Error&)> report);

// Tells the shell the notification origins in `memory`.
void share_notification_origins(platform::Shell& shell, const PermissionMemory& memory);

}  // namespace zv::navigation
