#include "state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "number_text.hpp"
#include "replace_file.hpp"

namespace quorvane {

namespace {

[[noreturn]] void failFile(const std::string& what) {
    throw std::runtime_error(std::string(STATE_FILE) + ": " + what + " (" + std::strerror(errno) + ")");
}

// What a file that is not a regular file is, for messages.
const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Read with the system's calls, so that a failing read (a folder in the
// file's place, an I/O error) is reported as such and not taken for an
// empty file. Only a regular file of at most MAX_STATE_BYTES is read: the
// opening does not wait (a named pipe without a writer would hold the
// program forever), and a device such as /dev/zero is refused before a
// byte of it is read.
std::string readWhole() {
    const int fd = ::open(STATE_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) failFile("cannot open for reading");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) failFile("cannot read");
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        failFile("cannot read");
    }
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error(std::string(STATE_FILE) + ": cannot read (" + kindOf(info.st_mode) +
                                 ", not a regular file)");
    const auto tooLarge = [](long long size) {
        return std::runtime_error(std::string(STATE_FILE) + ": cannot read (" + std::to_string(size) +
                                  " bytes or more; a state file holds at most " + std::to_string(MAX_STATE_BYTES) +
                                  ")");
    };
    if (info.st_size > static_cast<off_t>(MAX_STATE_BYTES)) throw tooLarge(static_cast<long long>(info.st_size));
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failFile("cannot read");
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The file may grow while it is read.
        if (content.size() > MAX_STATE_BYTES) throw tooLarge(static_cast<long long>(content.size()));
    }
    return content;
}

// The file's lines without their line ends (LF, with or without CR).
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t begin = s.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

// Replaces the state file by `content` through the one safe replacement:
// on any failure the old file stays as it was, and a link is written
// through. A read-only file is refused, as any other.
void replaceFile(const std::string& content) { image_util::writeReplacing(STATE_FILE, content, "cannot write"); }

}  // namespace

std::string readState(const std::string& varName) {
    const std::string content = readWhole();
    std::string_view value;
    bool found = false;
    for (std::string_view line : splitLines(content)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos || line.substr(0, comma) != varName) continue;
        value = trim(line.substr(comma + 1));
        found = true;
    }
    if (!found) throw std::runtime_error(std::string(STATE_FILE) + ": no line holds the key \"" + varName + "\"");
    return std::string(value);
}

void writeState(const std::string& varName, const std::string& state) { writeStates({{varName, state}}); }

void writeStates(const StateEntries& values) {
    const std::string content = readWhole();
    std::string out;
    std::size_t extra = 16;
    for (const auto& [key, value] : values) extra += key.size() + value.size();
    out.reserve(content.size() + extra);
    for (std::string_view line : splitLines(content)) {
        if (line.empty()) continue;
        const std::size_t comma = line.find(',');
        const auto match = comma == std::string_view::npos
                               ? values.end()
                               : std::find_if(values.begin(), values.end(),
                                              [key = line.substr(0, comma)](const auto& v) { return v.first == key; });
        if (match != values.end())
            out.append(match->first).append(",").append(match->second);
        else
            out.append(line);
        out += '\n';
    }
    out += '\n';
    replaceFile(out);
}

void removeStaleTempFiles() { image_util::removeLeftovers("."); }

StateEntries fullWindowEntries() {
    return {{key::FIRST_ROW, "0"}, {key::FIRST_COL, "0"}, {key::SECOND_ROW, "9"}, {key::SECOND_COL, "9"}};
}

void resetZoom() { writeStates(fullWindowEntries()); }

double readNumber(const std::string& varName) {
    return image_util::parseFiniteDouble(readState(varName), std::string(STATE_FILE) + ": " + varName);
}

long long readInteger(const std::string& varName, long long low, long long high) {
    return image_util::parseInteger(readState(varName), std::string(STATE_FILE) + ": " + varName, low, high);
}

image_util::ZoomWindow getZoom() {
    image_util::ZoomWindow window;
    window.first.row = readNumber(key::FIRST_ROW);
    window.first.col = readNumber(key::FIRST_COL);
    window.second.row = readNumber(key::SECOND_ROW);
    window.second.col = readNumber(key::SECOND_COL);
    return window;
}

void setZoom(const image_util::ZoomWindow& window) {
    using image_util::NumberText;
    writeStates({{key::FIRST_ROW, NumberText(window.first.row)},
                 {key::FIRST_COL, NumberText(window.first.col)},
                 {key::SECOND_ROW, NumberText(window.second.row)},
                 {key::SECOND_COL, NumberText(window.second.col)}});
}

}  // namespace quorvane
