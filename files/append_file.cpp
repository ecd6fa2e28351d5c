/*
 * Cuts a regular file to the bytes worth keeping, then lets a callback append through a
 * FileOutput. Type and length are checked before the cut, so a refused file keeps its data. Unlike
 * writeFile, a failure here closes the file but does not remove it.
 */
#include "append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "file_error.hpp"

namespace image_util {

void appendToFile(const std::string& path, std::uint64_t keep, const std::function<void(FileOutput&)>& write,
                  const std::string& failure) {
    // Reads errno when called, so it must directly follow the call that failed.
    const auto fail = [&] { return std::runtime_error(path + ": " + failure + " (" + std::strerror(errno) + ")"); };
    struct stat there {};
    // A failed stat falls through: a missing file is made by the open below.
    if (::stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
        throw std::runtime_error(path + ": " + notARegularFile(there.st_mode) + "; not written");
    // O_NONBLOCK: should a pipe appear at the name after the look above,
    // opening it fails at once rather than waiting for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) throw fail();
    try {
        struct stat opened {};
        // Checked again on the descriptor, since the name may have changed hands since stat.
        if (::fstat(fd, &opened) != 0) throw fail();
        if (!S_ISREG(opened.st_mode))
            throw std::runtime_error(path + ": " + notARegularFile(opened.st_mode) + "; not written");
        if (static_cast<std::uint64_t>(opened.st_size) < keep)
            throw std::invalid_argument(path + ": holds " + std::to_string(opened.st_size) + " bytes, fewer than the " +
                                        std::to_string(keep) + " to keep");
        // With keep 100, a file of 130 bytes is cut to 100 and one of 100 is left alone.
        if (static_cast<std::uint64_t>(opened.st_size) != keep && ::ftruncate(fd, static_cast<off_t>(keep)) != 0)
            throw fail();
        // The descriptor starts at offset 0 without O_APPEND; without this seek the kept bytes
        // would be overwritten.
        if (::lseek(fd, 0, SEEK_END) < 0) throw fail();
        FileOutput out(fd, path, failure);
        write(out);
        const int closing = fd;
        // Cleared before closing, so the handler below cannot close the same number twice.
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR) throw fail();
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
}

}  // namespace image_util
