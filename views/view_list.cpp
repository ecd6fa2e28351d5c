#include "view_list.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "replace_file.hpp"

namespace image_util {

namespace {

std::string reason(int error) { return std::strerror(error); }

// The whole file at `path`, at most `limit` bytes; throws naming the file.
std::string readLimited(const std::string& path, std::size_t limit) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error(path + ": cannot open it (" + reason(errno) + ")");
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        if (content.size() > limit) {
            std::fclose(file);
            throw std::runtime_error(path + ": larger than " + std::to_string(limit) + " bytes, too large for a list " +
                                     "of views");
        }
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw std::runtime_error(path + ": cannot read it (" + reason(error) + ")");
    return content;
}

bool blank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace

std::vector<SeedView> readViewList(const std::string& path) {
    const std::string content = readLimited(path, MAX_VIEW_LIST_BYTES);
    if (content.find('\0') != std::string::npos)
        throw std::runtime_error(path + ": holds a NUL byte at byte " + std::to_string(content.find('\0')) +
                                 ", not a list of views");
    std::vector<SeedView> views;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < content.size();) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (blank(line)) continue;
        if (views.size() == MAX_LISTED_VIEWS)
            throw std::runtime_error(path + ": holds more than " + std::to_string(MAX_LISTED_VIEWS) + " views");
        try {
            views.push_back(parseViewText(line));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(path + ": line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return views;
}

std::string viewListText(const std::vector<SeedView>& views) {
    std::string text;
    for (const SeedView& view : views) text += viewText(view) + "\n";
    return text;
}

void writeViewList(const std::string& path, const std::vector<SeedView>& views) {
    const std::string text = viewListText(views);
    writeReplacing(path, [&](const std::string& where) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) throw std::runtime_error(where + ": cannot write it (" + reason(errno) + ")");
    });
}

std::string setAsideDamaged(const std::string& path) {
    const std::string aside = path + ".damaged";
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        throw std::runtime_error(path + ": cannot move it aside to " + aside + " (" + reason(errno) + ")");
    return aside;
}

}  // namespace image_util
