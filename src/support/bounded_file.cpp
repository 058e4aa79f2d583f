#include "support/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv::support {

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO with no writer does not wait; the
    // type is checked on what was opened, so a swap after a check cannot fool it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail("cannot open the file: " + std::string(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail("cannot read the file: " + std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::string too_large = "the file is larger than " + std::to_string(max_bytes) + " bytes";
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return fail(too_large);

    // The size may change while we read; read to the end, one byte past the bound at most.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() > max_bytes) return fail(too_large);
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read the file: " + std::string(std::strerror(errno)));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace zv::support
