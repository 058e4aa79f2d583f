#pragma once
// Why a page did not arrive or stopped working, in terms the shell decides on.
// The window shell translates its engine's errors into these kinds.
#include <string_view>

namespace zv::recovery {

enum class LoadFailureKind {
    Cancelled,         // the load was stopped on purpose (a new navigation, the user)
    Interrupted,       // the engine handed the answer elsewhere (a download, a refused navigation)
    Offline,           // the computer has no network
    NameNotResolved,   // the host name is unknown
    CannotConnect,     // refused or unreachable
    ConnectionLost,    // reset or closed before the answer arrived
    TimedOut,          // the network layer gave up waiting
    NoAnswer,          // no progress for a long time: the shell gave up waiting
    SecureConnection,  // the TLS handshake failed
    CertificateRejected,  // the server's certificate is not trusted
    Other,                // anything else
};

// Whether the load ended in a failure the user should see. Every such failure
// shows the shell's own page instead of the engine's, on which nothing (not
// even the page's own reload) could work.
bool is_failure(LoadFailureKind kind);

// Whether the failure means the service could not be reached.
bool is_unreachable(LoadFailureKind kind);

// Whether trying again later may help by itself. A certificate that is not
// trusted stays untrusted; asking again every minute only repeats the refusal.
bool retry_may_help(LoadFailureKind kind);

// What went wrong, in plain words for the user.
std::string_view describe(LoadFailureKind kind);

// Why a page's web process ended.
enum class ProcessEnd { Crashed, OutOfMemory, EndedByShell };

std::string_view describe(ProcessEnd reason);

}  // namespace zv::recovery
