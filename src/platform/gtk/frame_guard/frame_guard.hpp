#pragma once
// What the shell and its web-process module say to each other about held
// navigations. The engine asks the shell about a frame's navigation exactly as
// about the top document's, and only the web process learns which frame loads
// an address. So the shell lets an address its window's policy would refuse go
// ahead and tells the module "hold it"; the module turns the top document's
// request for it into a request for a held address, which never leaves the
// machine, and the shell refuses that response and applies the policy. A
// frame's request goes out unchanged.
#include <string_view>

namespace zv::platform::gtk::frame_guard {

// The module's file name, and the folders it is looked for in, relative to the
// running executable's folder: the build tree's and the installed package's.
inline constexpr std::string_view ModuleFile = "libzorvane-frame-guard.so";
inline constexpr std::string_view BuildFolder = "web-extensions";
inline constexpr std::string_view InstalledFolder = "../lib/zorvane-desktop";

// Module -> shell, once per page, before the page's first navigation.
inline constexpr std::string_view ReadyMessage = "zorvane.frame-guard.ready";
// Shell -> module: (address, held address, whether a frame's load of the
// address is refused too) as "(ssb)".
inline constexpr std::string_view HoldMessage = "zorvane.frame-guard.hold";
// The scheme of held addresses; the shell answers it and never navigates to it.
inline constexpr std::string_view HeldScheme = "zorvane-held";

}  // namespace zv::platform::gtk::frame_guard
