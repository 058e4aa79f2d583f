#pragma once
// The built-in command families the shell carries: app, event, opener and
// the read-only part of window.
#include <map>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/commands.hpp"
#include "bridge/events.hpp"

namespace zv::bridge {

using Family = std::map<std::string, CommandHandler>;

Family app_family(AppInfo info);
Family event_family(EventHub& hub);
Family opener_family();
Family window_family();

// Whether a URL is allowed by a scope of {"url": pattern} (or bare pattern)
// entries: no deny entry matches and some allow entry does.
bool url_in_scope(const CallScope& scope, std::string_view url);

}  // namespace zv::bridge
