#include "support/file_ops.hpp"

namespace zv::support::file_ops {

Error describe(std::string_view what, const std::filesystem::path& path, const FileError& error) {
    const std::u8string name = path.u8string();
    std::string text(what);
    text += ' ';
    text.append(reinterpret_cast<const char*>(name.data()), name.size());
    text += ": ";
    text += error.message;
    return Error{std::move(text)};
}

}  // namespace zv::support::file_ops
