#include "file_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace image_util {

FileOutput::FileOutput(int fd, std::string name, std::string failure)
    : fd_(fd), name_(std::move(name)), failure_(std::move(failure)) {}

void FileOutput::fail(int error) const {
    // A pipe whose reader went away (a consumer that stops reading, as
    // head does) says so: the output is cut short, not the disk at fault.
    throw std::runtime_error(name_ + ": " + failure_ + " (" +
                             (error == EPIPE ? "the output pipe was closed by its reader" : std::strerror(error)) +
                             ")");
}

void FileOutput::write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd_, data, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(written == 0 ? EIO : errno);
        data += written;
        n -= static_cast<std::size_t>(written);
    }
}

void FileOutput::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) fail(written == 0 ? EIO : errno);
        data += written;
        offset += static_cast<std::uint64_t>(written);
        n -= static_cast<std::size_t>(written);
    }
}

void writeFile(const std::string& path, const std::function<void(FileOutput&)>& write, const std::string& failure) {
    // Opened without waiting: a named pipe that nobody reads is refused at
    // once (ENXIO) rather than holding the writer; what is opened is then
    // written to as usual, waiting where a reader is slow.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0 && errno == ENXIO)
        throw std::runtime_error(path + ": " + failure + " (a named pipe that nothing reads)");
    if (fd < 0) throw std::runtime_error(path + ": " + failure + " (" + std::strerror(errno) + ")");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Only a regular file is removed after a failure: a device or a pipe
    // opened by name has nothing to spoil and must stay.
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    try {
        FileOutput out(fd, path, failure);
        write(out);
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0 && errno != EINTR)
            throw std::runtime_error(path + ": " + failure + " (" + std::strerror(errno) + ")");
    } catch (...) {
        if (fd >= 0) ::close(fd);
        if (regular) ::unlink(path.c_str());
        throw;
    }
}

}  // namespace image_util
