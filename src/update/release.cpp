/*
 * Derives request options and identity from the build and the running copy, using no state of its
 * own.
 */
#include "update/release.hpp"

namespace zv::update {

// Decided by the preprocessor, not by probing the machine: a build that is not for Windows reports
// "linux" and "deb".
Target running_target() {
    Target t;
#if defined(_WIN32)
    t.os = "windows";
    t.installer_kind = "nsis";
#else
    t.os = "linux";
    t.installer_kind = "deb";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    t.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    t.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    t.arch = "i686";
#else
    t.arch = "unknown";
#endif
    return t;
}

http::TlsOptions tls_for(const RunningCopy& running, const UpdaterSettings& settings) {
    // Works on a copy. The ORs below mean settings can relax a check but never restore one the
    // running copy already relaxed.
    http::TlsOptions tls = running.tls;
    tls.dangerous_accept_invalid_certs =
        tls.dangerous_accept_invalid_certs || settings.dangerous_accept_invalid_certs;
    tls.dangerous_accept_invalid_hostnames =
        tls.dangerous_accept_invalid_hostnames || settings.dangerous_accept_invalid_hostnames;
    return tls;
}

std::string user_agent_for(const RunningCopy& running) {
    return "zorvane-desktop/" + running.version;
}

}  // namespace zv::update
