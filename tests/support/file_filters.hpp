// The threshold filter and the grid overlay on PNG files, done with
// OpenCV: the oracle for the program's in-memory filters (filters.hpp).
#pragma once

#include <string>

namespace quorvane {

// Reduces every colour channel of the PNG at `path` to 0 (below 128) or 255
// (128 and above), keeping the channel order, and writes it back to `path`.
// An alpha channel is dropped. Throws std::runtime_error naming the file
// when it is missing, cannot be decoded, or cannot be written back.
void threshold(const std::string& path);

// Draws four one-pixel white lines over the scratch image, at columns and
// rows width/3 and 2*width/3 (rounded down), across the whole picture, and
// saves it back. Throws std::runtime_error naming the file when it is
// missing, cannot be decoded or cannot be written.
void drawLineGrid();

}  // namespace quorvane
