#pragma once
// The shell's own page, shown in place of a page that could not be loaded or
// whose web process died. It is plain HTML without script, served from the
// shell's local content scheme; every outside text in it is escaped.
#include <chrono>
#include <optional>
#include <string>

namespace zv::recovery {

struct ShellPage {
    enum class Kind {
        Unreachable,  // the main window: the service could not be reached
        NotLoaded,    // the main window: the page failed for another reason
        Crashed,      // the main window: the page's process died again right after a reload
        Short,        // a popup: a few words, no retries
    } kind = Kind::Unreachable;
    std::string address;  // what the window meant to show (outside text)
    std::string reason;   // plain words: what failed
    // When the shell tries again by itself; nothing = only the button retries.
    std::optional<std::chrono::seconds> retry_in;
};

// The complete HTML document for `page`.
std::string render_shell_page(const ShellPage& page);

// Whether the page may link to `address` for its "Try again"/"Reload" button:
// only web addresses, so a link can never run script or open a local file.
bool is_retry_link(const std::string& address);

// `address` as it may appear in a diagnostic line: without its query and
// fragment, which can carry sign-in codes and tokens.
std::string address_for_log(const std::string& address);

}  // namespace zv::recovery
