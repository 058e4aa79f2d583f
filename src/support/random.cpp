/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked for.
 */
#include "support/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zv::random {

Result<void> fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything, so `done` still holds
            // and the same request is repeated.
            if (errno == EINTR) continue;
            return fail(std::string("getrandom failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace zv::random
