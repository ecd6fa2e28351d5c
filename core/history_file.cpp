/*
 * Turns a view history into text and back, and keeps it in a file that other writers may change
 * too. Reading from a string and from a file meet in historyOf, which checks the position line and
 * parses the views. HistoryOnDisk remembers in base_ what it last read or wrote; save() compares
 * the file with that, collects what is new in others_, and writes those views ahead of the
 * caller's. Call load() before the first save(), or every view already in the file counts as
 * another writer's.
 */
#include "history_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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
    // At most 18 digits keeps stoull from overflowing, as 20 digits could. The digit test also
    // turns away signs and spaces, which stoull would accept: "at -1" is damaged, not a huge
    // position.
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
    // Checked only now, because the number of views is not known until all lines are parsed. With
    // 3 views, 2 is the last position allowed.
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
    image_util::writeReplacingFile(path, [&](const std::string& where) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Flushed before the test, since a full disk may show only when the buffered bytes are
        // written out.
        out.flush();
        if (!out) throw std::runtime_error(where + ": cannot write it (" + std::strerror(errno) + ")");
    });
}

LoadedHistory loadHistory(const std::string& path) {
    LoadedHistory loaded;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        // exists() also answers false when the lookup itself fails; only error tells that from a
        // missing file, which is a normal first start.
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

HistoryOnDisk::HistoryOnDisk(std::string path) : path_(std::move(path)) {}

LoadedHistory HistoryOnDisk::load() {
    LoadedHistory loaded = loadHistory(path_);
    // The steps just read become the base, so the next save() does not take them for another
    // writer's.
    base_ = loaded.history.steps;
    others_.clear();
    return loaded;
}

std::vector<image_util::SeedView> HistoryOnDisk::onDisk(const std::vector<image_util::SeedView>& fallback) {
    using image_util::FileError;
    using image_util::FileFault;
    struct stat there {};
    // lstat does not follow links, so a link whose target is gone counts as something there and
    // does not pass for a missing file.
    if (::lstat(path_.c_str(), &there) != 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error(path_ + ": cannot look for it (" + std::strerror(errno) + "); not written");
    }
    try {
        return historyOf(image_util::readLines(path_, HISTORY_FORMAT), path_).steps;
    } catch (const FileError& e) {
        // What cannot be opened or read stays as it is, and is not written
        // over: its views may still be there.
        if (e.fault() == FileFault::CannotOpen || e.fault() == FileFault::CannotRead)
            throw std::runtime_error(std::string(e.what()) +
                                     "; not written: make it a readable file or move it away");
        std::string aside;
        try {
            aside = image_util::setAsideDamaged(path_);
        } catch (const std::runtime_error& moving) {
            throw std::runtime_error(std::string(e.what()) + "; " + moving.what() + "; not written: move it away");
        }
        report_ = std::string(e.what()) + "; kept aside as " + aside;
        // save() passes base_ here, so its comparison finds nothing new and the damaged file adds
        // no views.
        return fallback;
    }
}

void HistoryOnDisk::save(const ViewHistory& history) {
    report_.clear();
    const std::vector<image_util::SeedView> disk = onDisk(base_);
    // The views on disk beyond those read or written here last, each
    // counted as often as it stands there more often: another writer's.
    std::map<std::string, std::size_t> known;
    for (const image_util::SeedView& view : base_) ++known[image_util::viewText(view)];
    for (const image_util::SeedView& view : disk) {
        // Compared by text and by count. With A, B in base_ and A, B, B, C on disk, the first A
        // and B use up their counts, and the second B and C go to others_.
        auto found = known.find(image_util::viewText(view));
        if (found != known.end() && found->second > 0)
            --found->second;
        else
            others_.push_back(view);
    }
    // Theirs go first, behind this run's views, so that Back reaches them
    // after a restart; the oldest are dropped beyond a history's length.
    std::vector<image_util::SeedView> steps(others_.begin(), others_.end());
    steps.insert(steps.end(), history.steps().begin(), history.steps().end());
    std::size_t at = others_.size() + history.position();
    if (steps.size() > ViewHistory::MAX_STEPS) {
        const std::size_t drop = steps.size() - ViewHistory::MAX_STEPS;
        steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(drop));
        // Cannot go below zero: a ViewHistory holds at most MAX_STEPS, so drop is at most
        // others_.size(), which at already includes. With 5 others, a full history and position 2,
        // at is 7, drop is 5 and at ends as 2.
        at -= drop;
        others_.erase(others_.begin(), others_.begin() + static_cast<std::ptrdiff_t>(std::min(drop, others_.size())));
    }
    saveHistory(path_, ViewHistory(steps, at));
    // The steps written include the others, so the next save() finds them in base_ and does not
    // collect them again.
    base_ = std::move(steps);
}

ViewHistory restoredHistory(const SavedHistory& saved, const image_util::SeedView& start) {
    if (saved.steps.empty()) return ViewHistory(start);
    ViewHistory history(saved.steps, saved.at);
    // push drops the steps after the saved position: 5 steps with at 2 leave steps 0 to 2, then
    // start at position 3.
    history.push(start);
    return history;
}

}  // namespace quorvane
