#pragma once
// Operations that can fail return Result<T>: the value, or an Error whose message
// is the exact text the shell prints or hands to a page.
#include <expected>
#include <string>
#include <utility>

namespace zv {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace zv
