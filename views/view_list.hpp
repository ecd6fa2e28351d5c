// Lists of views in plain text files: the kept library's list, and the
// lists the command-line renderer makes contact sheets of.
//
// Format: UTF-8 (in practice ASCII) text, one view text per line (see
// view_texts.hpp: "SEED@R1,C1,R2,C2" or "SEED"), oldest first. Lines end
// with LF; a CR before it is accepted. Empty lines and lines of only white
// space are passed over; white space around a view text is ignored. Any
// other line that is not a view text makes the whole file unreadable, so
// that a damaged file is noticed rather than partly used. When written,
// every view is one line in its shortest text, each line ended with LF.
//
// A file holds at most MAX_LISTED_VIEWS views and MAX_VIEW_LIST_BYTES bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_error.hpp"
#include "view_texts.hpp"

namespace image_util {

inline constexpr std::size_t MAX_LISTED_VIEWS = 100000;
// A view text is at most about 130 characters; this leaves room for
// every view at its longest, plus white space.
inline constexpr std::size_t MAX_VIEW_LIST_BYTES = std::size_t{32} << 20;

// The views of the list file at `path`, in the file's order, read by
// readLines (line_reader.hpp). Throws FileError naming the file and the
// reason: it cannot be opened (FileFault::CannotOpen) or read (CannotRead),
// with the system's reason; it is larger than MAX_VIEW_LIST_BYTES
// (TooLarge); it holds more than MAX_LISTED_VIEWS views, holds a NUL byte,
// or a line (by its number) is not a view text, with parseViewText's reason
// (Damaged).
std::vector<SeedView> readViewList(const std::string& path);

// The file's text for `views`: one view text a line.
std::string viewListText(const std::vector<SeedView>& views);

// Writes `views` to `path` through writeReplacingFile (replace_file.hpp):
// the file holds either its old content or the whole new one, and a named
// pipe or a device at `path` is refused, never written. Throws
// std::runtime_error naming the file and the reason when it cannot be
// written.
void writeViewList(const std::string& path, const std::vector<SeedView>& views);

// How many set-aside copies of one file there may be.
inline constexpr int MAX_SET_ASIDE = 1000;

// Moves a damaged file at `path` aside, so that the program can start anew
// without losing it: to `path` + ".damaged", or when that name is taken
// (by anything: an earlier copy, a folder) to ".damaged-2", "-3" ... up to
// MAX_SET_ASIDE. An earlier copy is never replaced. Returns the new name.
// Throws std::runtime_error naming the file, where it was to go and the
// system's reason when it cannot be renamed, or when every name is taken.
std::string setAsideDamaged(const std::string& path);

}  // namespace image_util
