#include "history_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "replace_file.hpp"
#include "view_list.hpp"

namespace quorvane {

namespace {

std::string readWhole(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error(path + ": cannot open it (" + std::strerror(errno) + ")");
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, got);
        if (content.size() > MAX_HISTORY_BYTES) {
            std::fclose(file);
            throw std::runtime_error(path + ": larger than " + std::to_string(MAX_HISTORY_BYTES) +
                                     " bytes, too large for a history");
        }
        if (got < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw std::runtime_error(path + ": cannot read it (" + std::strerror(error) + ")");
    return content;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") == std::string::npos; }

}  // namespace

std::string historyText(const ViewHistory& history) {
    std::string text = "at " + std::to_string(history.position()) + "\n";
    for (const image_util::SeedView& view : history.steps()) text += image_util::viewText(view) + "\n";
    return text;
}

SavedHistory parseHistory(const std::string& text, const std::string& name) {
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error(name + ": holds a NUL byte, not a history");
    SavedHistory saved;
    bool sawPosition = false;
    unsigned long long at = 0;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (blank(line)) continue;
        const std::string where = name + ": line " + std::to_string(lineNumber) + ": ";
        if (!sawPosition) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string digits = line.rfind("at ", 0) == 0 ? line.substr(3) : "";
            if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
                throw std::runtime_error(where + "\"" + line.substr(0, 60) +
                                         "\" is not \"at K\", the position of the view on screen");
            at = std::stoull(digits);
            sawPosition = true;
            continue;
        }
        if (saved.steps.size() == ViewHistory::MAX_STEPS)
            throw std::runtime_error(name + ": holds more than " + std::to_string(ViewHistory::MAX_STEPS) + " views");
        try {
            saved.steps.push_back(image_util::parseViewText(line));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(where + e.what());
        }
    }
    if (!sawPosition) throw std::runtime_error(name + ": is empty, expected \"at K\" and the views");
    if (saved.steps.empty()) throw std::runtime_error(name + ": holds no views");
    if (at >= saved.steps.size())
        throw std::runtime_error(name + ": the position " + std::to_string(at) + " is beyond its " +
                                 std::to_string(saved.steps.size()) + " views");
    saved.at = static_cast<std::size_t>(at);
    return saved;
}

void saveHistory(const std::string& path, const ViewHistory& history) {
    const std::string text = historyText(history);
    image_util::writeReplacing(path, [&](const std::string& where) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) throw std::runtime_error(where + ": cannot write it (" + std::strerror(errno) + ")");
    });
}

LoadedHistory loadHistory(const std::string& path) {
    LoadedHistory loaded;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (error) throw std::runtime_error(path + ": cannot look for it (" + error.message() + ")");
        return loaded;
    }
    std::string text;
    try {
        text = readWhole(path);
        loaded.history = parseHistory(text, path);
    } catch (const std::runtime_error& e) {
        const std::string damage = e.what();
        if (damage.rfind(path + ": cannot open", 0) == 0) throw;
        const std::string aside = image_util::setAsideDamaged(path);
        loaded.history = {};
        loaded.damage = damage + "; kept aside as " + aside + ", the history starts empty";
    }
    return loaded;
}

ViewHistory restoredHistory(const SavedHistory& saved, const image_util::SeedView& start) {
    if (saved.steps.empty()) return ViewHistory(start);
    ViewHistory history(saved.steps, saved.at);
    history.push(start);
    return history;
}

}  // namespace quorvane
