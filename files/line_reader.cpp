/*
 * Reads a small text file whole, within the limits of its LineFormat, and splits it into numbered
 * lines without the blank ones. Size is limited while reading; line length and line count are
 * limited while splitting. Each failure is a FileError whose fault tells an unopenable or
 * unreadable file from an oversized or damaged one.
 */
#include "line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image_util {

namespace {

// An empty line counts as blank too, since nothing is found in it.
bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") == std::string::npos; }

}  // namespace

std::vector<TextLine> splitLines(const std::string& text, const std::string& name, const LineFormat& format) {
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        throw FileError(FileFault::Damaged,
                        name + ": holds a NUL byte at byte " + std::to_string(nul) + ", not " + format.kind);
    std::vector<TextLine> lines;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t length = end - start;
        // One carriage return is dropped before the length check, so CRLF endings do not count
        // towards the limit.
        if (length > 0 && text[start + length - 1] == '\r') --length;
        const std::size_t at = start;
        start = end + 1;
        ++number;
        // Checked before the copy and before the blank test, so an overlong line of spaces is
        // refused too.
        if (length > format.maxLineBytes)
            throw FileError(FileFault::Damaged, name + ": line " + std::to_string(number) + ": longer than " +
                                                    std::to_string(format.maxLineBytes) + " bytes, not " +
                                                    format.kind);
        std::string line = text.substr(at, length);
        if (blank(line)) continue;
        // With 1 header line and 2 items allowed, the fourth line that is not blank throws; blank
        // lines after the third do no harm.
        if (lines.size() == format.headerLines + format.maxItems)
            throw FileError(FileFault::Damaged,
                            name + ": holds more than " + std::to_string(format.maxItems) + " " + format.items);
        lines.push_back({number, std::move(line)});
    }
    return lines;
}

std::string readBounded(const std::string& path, const LineFormat& format) {
    // Opened without waiting: a named pipe or a device at the name must not
    // hold the reader until something writes to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw FileError(FileFault::CannotOpen, path + ": cannot open it (" + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        throw FileError(FileFault::CannotOpen, path + ": cannot open it (" + std::strerror(error) + ")");
    }
    // Linux lets a folder be opened for reading, so it is caught here and reported with the reason
    // read would give.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileError(FileFault::CannotRead, path + ": cannot read it (" + std::strerror(EISDIR) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(FileFault::CannotOpen, path + ": " + notARegularFile(st.st_mode));
    }
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw FileError(FileFault::CannotRead, path + ": cannot read it (" + std::strerror(error) + ")");
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        // Counts the bytes that arrived rather than trusting st_size, so a file growing meanwhile
        // is caught. Exactly maxBytes passes, and at most one buffer is held beyond it.
        if (content.size() > format.maxBytes) {
            ::close(fd);
            throw FileError(FileFault::TooLarge, path + ": larger than " + std::to_string(format.maxBytes) +
                                                     " bytes, too large for " + format.kind);
        }
    }
    ::close(fd);
    return content;
}

std::vector<TextLine> readLines(const std::string& path, const LineFormat& format) {
    return splitLines(readBounded(path, format), path, format);
}

}  // namespace image_util
