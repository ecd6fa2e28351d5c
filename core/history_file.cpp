#include "history_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "line_reader.hpp"
#include "replace_file.hpp"
#include "view_list.hpp"

namespace quorvane {

namespace {

const image_util::LineFormat HISTORY_FORMAT{"a history", "views", MAX_HISTORY_BYTES, ViewHistory::MAX_STEPS, 1};

// The history of a file's lines that are not blank; `name` names the file.
SavedHistory historyOf(const std::vector<image_util::TextLine>& lines, const std::string& name) {
    using image_util::FileError;
    using image_util::FileFault;
    if (lines.empty()) throw FileError(FileFault::Damaged, name + ": is empty, expected \"at K\" and the views");
    const auto where = [&](const image_util::TextLine& line) {
        return name + ": line " + std::to_string(line.number) + ": ";
    };
    const std::string& first = lines.front().text;
    const std::string digits = first.rfind("at ", 0) == 0 ? first.substr(3) : "";
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw FileError(FileFault::Damaged, where(lines.front()) + "\"" + first.substr(0, 60) +
                                                "\" is not \"at K\", the position of the view on screen");
    const unsigned long long at = std::stoull(digits);
    SavedHistory saved;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        try {
            saved.steps.push_back(image_util::parseViewText(lines[i].text));
        } catch (const std::runtime_error& e) {
            throw FileError(FileFault::Damaged, where(lines[i]) + e.what());
        }
    }
    if (saved.steps.empty()) throw FileError(FileFault::Damaged, name + ": holds no views");
    if (at >= saved.steps.size())
        throw FileError(FileFault::Damaged, name + ": the position " + std::to_string(at) + " is beyond its " +
                                                std::to_string(saved.steps.size()) + " views");
    saved.at = static_cast<std::size_t>(at);
    return saved;
}

}  // namespace

std::string historyText(const ViewHistory& history) {
    std::string text = "at " + std::to_string(history.position()) + "\n";
    for (const image_util::SeedView& view : history.steps()) text += image_util::viewText(view) + "\n";
    return text;
}

SavedHistory parseHistory(const std::string& text, const std::string& name) {
    return historyOf(image_util::splitLines(text, name, HISTORY_FORMAT), name);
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
    try {
        loaded.history = historyOf(image_util::readLines(path, HISTORY_FORMAT), path);
    } catch (const image_util::FileError& e) {
        // A file that exists but cannot be opened is not damaged: it stays
        // where it is, and the error is the caller's to report.
        if (e.fault() == image_util::FileFault::CannotOpen) throw;
        const std::string damage = e.what();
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
