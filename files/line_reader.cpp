#include "line_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace image_util {

namespace {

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
        if (length > 0 && text[start + length - 1] == '\r') --length;
        const std::size_t at = start;
        start = end + 1;
        ++number;
        if (length > format.maxLineBytes)
            throw FileError(FileFault::Damaged, name + ": line " + std::to_string(number) + ": longer than " +
                                                    std::to_string(format.maxLineBytes) + " bytes, not " +
                                                    format.kind);
        std::string line = text.substr(at, length);
        if (blank(line)) continue;
        if (lines.size() == format.headerLines + format.maxItems)
            throw FileError(FileFault::Damaged,
                            name + ": holds more than " + std::to_string(format.maxItems) + " " + format.items);
        lines.push_back({number, std::move(line)});
    }
    return lines;
}

std::string readBounded(const std::string& path, const LineFormat& format) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw FileError(FileFault::CannotOpen, path + ": cannot open it (" + std::strerror(errno) + ")");
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        if (content.size() > format.maxBytes) {
            std::fclose(file);
            throw FileError(FileFault::TooLarge, path + ": larger than " + std::to_string(format.maxBytes) +
                                                     " bytes, too large for " + format.kind);
        }
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw FileError(FileFault::CannotRead, path + ": cannot read it (" + std::strerror(error) + ")");
    return content;
}

std::vector<TextLine> readLines(const std::string& path, const LineFormat& format) {
    return splitLines(readBounded(path, format), path, format);
}

}  // namespace image_util
