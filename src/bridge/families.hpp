#pragma once
// The bridge's own command families (app, event, opener) and what every
// family shares: geometry as pages see it, the window a call acts on.
#include <map>
#include <string>
#include <string_view>

#include "bridge/app_listeners.hpp"
#include "bridge/bridge.hpp"
#include "bridge/commands.hpp"
#include "bridge/events.hpp"

namespace zv::bridge {

using Family = std::map<std::string, CommandHandler>;

Family app_family(AppInfo info, AppListeners& listeners);
Family event_family(EventHub& hub);
Family opener_family();

// Geometry as pages receive it: {"width","height"} and {"x","y"}.
nlohmann::json size_json(platform::PhysicalSize size);
nlohmann::json position_json(platform::PhysicalPosition position);

// The window a command acts on: the caller's, or the one its "label" argument
// names. Errors: a label that is not a string, `not_found` when there is no such window.
Result<platform::Window*> target_window(const CommandContext& ctx, const Payload& args,
                                        std::string_view not_found = "window not found");

// The desktop's light/dark setting as pages see it: "light" or "dark".
std::string_view theme_name(platform::Theme theme);
// Sent to every window when the desktop's setting changes, with the new theme's name.
inline constexpr std::string_view kThemeChangedEvent = "zorvane://theme-changed";
// The same change, for the channels registered through the app family.
inline constexpr std::string_view kThemeChangedAppEvent = "theme-changed";

// Whether a URL is allowed by a scope of {"url": pattern} (or bare pattern)
// entries: no deny entry matches and some allow entry does.
bool url_in_scope(const CallScope& scope, std::string_view url);

}  // namespace zv::bridge
