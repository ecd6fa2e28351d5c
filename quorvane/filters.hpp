// Filters that rewrite a PNG file in place after a render.
#pragma once

#include <string>

#include "render.hpp"

namespace quorvane {

inline constexpr const char* SCRATCH_IMAGE = "temp_images/temp_img.png";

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

// The same filters on a picture in memory, as New Image and the zooms
// apply them before the scratch image is written once: the pixels are those
// the file filters above give.
void thresholdInMemory(image_util::Picture& picture);
void drawLineGridInMemory(image_util::Picture& picture);

}  // namespace quorvane
