/*
 * Passes the request to the file layer and keeps only its error's message.
 */
#include "support/random.hpp"

#include "support/file_ops.hpp"

namespace zv::random {

Result<void> fill(std::span<std::uint8_t> out) {
    if (auto ok = support::file_ops::random_bytes(out); !ok) return fail(ok.error().message);
    return {};
}

}  // namespace zv::random
