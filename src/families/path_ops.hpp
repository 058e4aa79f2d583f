#pragma once
// POSIX path arithmetic on text, as pages ask for it: no file system is
// consulted (resolve takes the working folder as an argument). Paths are
// bytes split at '/' only, so UTF-8 text passes through untouched and a
// well-formed input gives a well-formed answer.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::families::path_ops {

// The longest path, and the most parts of a join or resolve, a page may hand
// over; the parts of one call together are bounded by kMaxPathBytes as well.
inline constexpr std::size_t kMaxPathBytes = 64 * 1024;
inline constexpr std::size_t kMaxParts = 256;

// Why `path` cannot be taken (too long, or holding a NUL character, which no
// POSIX path can), or nothing when it is fine.
std::optional<std::string> path_problem(std::string_view path);
// The same for a list of parts: the count, each part (named by its index) and their sum.
std::optional<std::string> parts_problem(std::span<const std::string> parts);

bool is_absolute(std::string_view path);

// The last component, trailing slashes ignored: "/a/b/" -> "b", "/" -> "/",
// "" -> "". A suffix `ext` is removed when it is a proper suffix of that
// component ("a.txt" with ".txt" -> "a", ".txt" with ".txt" stays).
std::string basename(std::string_view path, std::string_view ext = {});

// Everything before the last component, as dirname(3): "/a/b/" -> "/a",
// "a" -> ".", "/a" -> "/", "" -> ".".
std::string dirname(std::string_view path);

// The text after the last dot of the last component, without the dot; nothing
// when there is no dot, the only dot starts the name (".profile") or it ends
// the name ("a.").
std::optional<std::string> extname(std::string_view path);

// Repeated slashes and "." parts collapsed, ".." taken against the part before
// it; a leading "/" and a trailing one are kept, ".." above the root is
// dropped and above a relative start kept. "" -> ".".
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when all are empty.
std::string join(std::span<const std::string> parts);

// The parts taken right to left until one is absolute (else `working_folder`
// in front), normalized, without a trailing slash. `working_folder` must be absolute.
std::string resolve(std::span<const std::string> parts, std::string_view working_folder);

}  // namespace zv::families::path_ops
