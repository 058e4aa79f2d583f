/*
 * Sorts page-load failures by what they mean for the caller and words them for display. The three
 * predicates narrow step by step: a kind that retry_may_help accepts is also unreachable, and an
 * unreachable kind is also a failure. The descriptions are views of string literals, so they stay
 * valid for the whole run.
 */
#include "recovery/load_failure.hpp"

namespace zv::recovery {

bool is_failure(LoadFailureKind kind) {
    return kind != LoadFailureKind::Cancelled && kind != LoadFailureKind::Interrupted;
}

bool is_unreachable(LoadFailureKind kind) {
    switch (kind) {
        case LoadFailureKind::Cancelled:
        case LoadFailureKind::Interrupted:
        case LoadFailureKind::Other:
            return false;
        // A kind added to the enum lands here, and so counts as unreachable and worth retrying
        // until it is listed above.
        default:
            return true;
    }
}

// TimedOut gives true. CertificateRejected is unreachable yet gives false, and Other gives false
// because is_unreachable already rejects it.
bool retry_may_help(LoadFailureKind kind) {
    return is_unreachable(kind) && kind != LoadFailureKind::CertificateRejected;
}

std::string_view describe(LoadFailureKind kind) {
    switch (kind) {
        case LoadFailureKind::Offline:
            return "This computer is not connected to a network.";
        case LoadFailureKind::NameNotResolved:
            return "The server's name could not be found. The network may be down or "
                   "behind a sign-in page.";
        case LoadFailureKind::CannotConnect:
            return "The server could not be reached: the connection was refused or the "
                   "network is unreachable.";
        case LoadFailureKind::ConnectionLost:
            return "The connection to the server was closed before the page arrived.";
        case LoadFailureKind::TimedOut:
        case LoadFailureKind::NoAnswer:
            return "The server did not answer in time.";
        case LoadFailureKind::SecureConnection:
            return "A secure connection to the server could not be set up.";
        case LoadFailureKind::CertificateRejected:
            return "The server's certificate is not trusted, so Zorvane did not connect. "
                   "This can happen on a network that intercepts secure connections.";
        case LoadFailureKind::Cancelled:
        case LoadFailureKind::Interrupted:
        case LoadFailureKind::Other:
            // Cancelled and Interrupted are not failures, but they still get the general text
            // below rather than an empty view.
            break;
    }
    return "The page could not be loaded.";
}

// Unlike the load texts, these are clauses with no capital or full stop, so they fit inside a
// longer sentence.
std::string_view describe(ProcessEnd reason) {
    switch (reason) {
        case ProcessEnd::Crashed:
            return "the page's web process crashed";
        case ProcessEnd::OutOfMemory:
            return "the page's web process used too much memory and was stopped";
        case ProcessEnd::EndedByShell:
            return "the page's web process was ended by Zorvane";
    }
    return "the page's web process ended";
}

}  // namespace zv::recovery
