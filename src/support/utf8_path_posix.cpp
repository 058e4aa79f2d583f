// The POSIX form: a path is bytes, and the shell's text is those bytes.
#ifndef _WIN32
#include "support/utf8_path.hpp"

namespace zv::support {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_from_path(const std::filesystem::path& path) { return path.native(); }

}  // namespace zv::support
#endif
