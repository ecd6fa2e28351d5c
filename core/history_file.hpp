// The history file: the views of the history, kept across restarts, in the
// program's home beside the state file.
//
// Format (text, lines ended by LF; a CR before it is accepted):
//
//     at K                  K: the position of the view on screen, counted
//                           from 0 among the views below
//     VIEW                  one view text a line (view_texts.hpp), oldest
//     VIEW                  first; at least one, at most
//     ...                   ViewHistory::MAX_STEPS
//
// The file is read by readLines (line_reader.hpp): empty lines are passed
// over, a CR before a line's LF is taken off. Anything else (a first line
// that is not "at K" with K below the number of views, a line that is not
// a view text, more views than a history holds, a file above
// MAX_HISTORY_BYTES, a NUL byte) makes the file damaged. The file is written whole through writeReplacingFile, so a
// crash or a kill while it is written leaves the previous file whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_error.hpp"
#include "history.hpp"
#include "view_texts.hpp"

namespace quorvane {

inline constexpr const char* HISTORY_FILE = "history.txt";
// A full history of views at their longest, with room to spare.
inline constexpr std::size_t MAX_HISTORY_BYTES = std::size_t{32} << 20;

struct SavedHistory {
    std::vector<image_util::SeedView> steps;
    std::size_t at = 0;
};

// The file's text for `history`.
std::string historyText(const ViewHistory& history);

// Reads a history file's text; `name` names it in errors. Throws
// image_util::FileError (FileFault::Damaged) naming it, the line and the
// reason when it is damaged.
SavedHistory parseHistory(const std::string& text, const std::string& name);

// Writes `history` to `path` through writeReplacingFile (a named pipe or a
// device at `path` is refused, never written). Throws
// std::runtime_error naming the file and the reason when it cannot be
// written; then the file is as it was.
void saveHistory(const std::string& path, const ViewHistory& history);

struct LoadedHistory {
    SavedHistory history;  // no steps: none was saved
    std::string damage;    // what was wrong, when the file was set aside
};

// Reads the history file at `path`. A missing file gives no steps. A file
// that cannot be read as a history is moved aside as `path`.damaged, or
// `path`.damaged-2 ... when taken (setAsideDamaged in view_list.hpp), and the result has no steps and says
// what was wrong and where the file went. Throws image_util::FileError
// (FileFault::CannotOpen) naming the file and the reason when it exists but
// cannot be opened, and std::runtime_error naming it when it is damaged and
// cannot be moved aside.
LoadedHistory loadHistory(const std::string& path);

// The history file of one window: read at the start, then saved again and
// again. Each save reads the file again first and keeps the views another
// writer added since this one last read or wrote it: they stand before this
// run's views (the oldest dropped beyond ViewHistory::MAX_STEPS), and the
// position moves with them. A file found damaged then is set aside
// (setAsideDamaged) and report() says so. A file that cannot be opened or
// read (a named pipe, a file without read permission, a folder), or that
// cannot be set aside, is never written over: save() refuses.
class HistoryOnDisk {
public:
    explicit HistoryOnDisk(std::string path = HISTORY_FILE);

    // loadHistory(path), remembering what was read.
    LoadedHistory load();

    // Writes `history` with the other writers' views (see above). Throws
    // std::runtime_error naming the file, the reason and what to do when it
    // refuses or the file cannot be written; then the file is as it was.
    void save(const ViewHistory& history);

    // What the last save() set aside, as "DAMAGE; kept aside as NAME";
    // empty when nothing was.
    const std::string& report() const { return report_; }
    const std::string& path() const { return path_; }

private:
    // The views on disk now; `fallback` when the file was damaged and set
    // aside.
    std::vector<image_util::SeedView> onDisk(const std::vector<image_util::SeedView>& fallback);

    std::string path_;
    std::vector<image_util::SeedView> base_;    // what was last read or written
    std::vector<image_util::SeedView> others_;  // other writers' views, kept
    std::string report_;
};

// The history after a restart: the saved steps up to and including the one
// that was on screen, then `start` as the new step on screen, so that Back
// reaches the views of the last run. Without saved steps, only `start`.
ViewHistory restoredHistory(const SavedHistory& saved, const image_util::SeedView& start);

}  // namespace quorvane
