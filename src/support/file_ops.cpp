#include "support/file_ops.hpp"

#include "support/utf8_path.hpp"

namespace zv::support::file_ops {

// Owning a handle is the same on every platform; only closing it differs.
File::File(File&& other) noexcept : native_(other.native_) { other.native_ = kNone; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();
        native_ = other.native_;
        other.native_ = kNone;
    }
    return *this;
}

File::~File() { (void)close(); }

bool File::is_open() const { return native_ != kNone; }

Error describe(std::string_view what, const std::filesystem::path& path, const FileError& error) {
    std::string text(what);
    text += ' ';
    text += utf8_from_path(path);
    text += ": ";
    text += error.message;
    return Error{std::move(text)};
}

}  // namespace zv::support::file_ops
