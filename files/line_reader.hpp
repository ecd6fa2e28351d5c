// Text files of lines, read whole within bounds: the history, the lists of
// views and the kept library's list.
//
// A line ends with LF; a CR before it is taken off, and so is a CR ending
// the last line, which needs no LF. Blank lines (empty, or only spaces,
// tabs, CR, FF, VT) are passed over, though counted in line numbers. A file
// is refused whole, with an error naming it and the reason, when it is
// larger than its format allows, holds a NUL byte, has a line longer than
// the format allows, or more lines than it allows.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "file_error.hpp"

namespace image_util {

struct LineFormat {
    // The file's kind and its lines' for errors: "PATH: larger than N
    // bytes, too large for KIND", "PATH: holds more than N ITEMS".
    std::string kind;   // e.g. "a history"
    std::string items;  // e.g. "views"
    std::size_t maxBytes = 0;
    // Lines that are not blank, after the first `headerLines` of them.
    std::size_t maxItems = 0;
    std::size_t headerLines = 0;
    // A line's bytes without its line end.
    std::size_t maxLineBytes = std::numeric_limits<std::size_t>::max();
};

struct TextLine {
    std::size_t number = 0;  // from 1, blank lines counted
    std::string text;        // without its line end
};

// The lines of `text` that are not blank, in order; `name` names the text
// in errors. Throws FileError (FileFault::Damaged) naming it, and the line
// where there is one, when it holds a NUL byte, a line above
// format.maxLineBytes, or more than format.maxItems lines after the header.
std::vector<TextLine> splitLines(const std::string& text, const std::string& name, const LineFormat& format);

// The whole file at `path`, read only up to format.maxBytes. Opening never
// waits: a named pipe, a device or anything else that is not a regular
// file or a folder is refused as "PATH: is not a regular file (KIND)"
// (notARegularFile in file_error.hpp). Throws
// FileError naming the file and the reason: FileFault::CannotOpen (with the
// system's reason, or not a regular file), CannotRead (the system's reason;
// a folder), or TooLarge.
std::string readBounded(const std::string& path, const LineFormat& format);

// splitLines(readBounded(path, format), path, format).
std::vector<TextLine> readLines(const std::string& path, const LineFormat& format);

}  // namespace image_util
