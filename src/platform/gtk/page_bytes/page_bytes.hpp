#pragma once
// What the shell and its page-bytes module say to each other. A large byte
// answer for a top document's call travels as a sealed memory file handed to
// the page's web process, where the module reads it into an ArrayBuffer and
// gives it to the page scripts under the call's token, instead of as text in
// a script (Base64 in a script the engine copies through its message buffers)
// or in a request-scheme response (read 8 KiB at a time).
#include <string_view>

namespace zv::platform::gtk::page_bytes {

// The module's file, built and installed beside the frame guard's (the engine
// loads every module of that folder).
inline constexpr std::string_view ModuleFile = "libzorvane-page-bytes.so";

// Module -> shell, once per page: the page can take bytes.
inline constexpr std::string_view ReadyMessage = "zorvane.page-bytes.ready";
// Shell -> module: (token, size) as "(st)", with the memory file as the one
// descriptor of the message.
inline constexpr std::string_view HandMessage = "zorvane.page-bytes.hand";

}  // namespace zv::platform::gtk::page_bytes
