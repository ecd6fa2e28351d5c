// A file that grows in place: its first bytes kept, the rest written anew
// and handed to the disk as it comes, so that work cut short (a killed
// process, a full disk, Ctrl-C) leaves every piece written before. The
// atlas's CSV is such a file: a run that is stopped keeps the lines of the
// seeds it judged, and the next run carries on after them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_output.hpp"

namespace image_util {

// Opens the regular file at `path` (made when missing), cuts it to its
// first `keep` bytes, and calls `write` with an output that appends after
// them; each write() goes to the file at once. Throws std::runtime_error
// "PATH: is not a regular file (KIND); not written" for anything else at
// `path` (nothing is opened there, so a pipe never holds the writer),
// std::invalid_argument when the file is shorter than `keep`, and
// "PATH: FAILURE (REASON)" with the system's reason when the file cannot
// be opened, cut, written or closed; passes on what `write` throws. In
// every case what was written stays.
void appendToFile(const std::string& path, std::uint64_t keep, const std::function<void(FileOutput&)>& write,
                  const std::string& failure);

}  // namespace image_util
