// The threshold filter and the grid overlay, on a picture in memory.
#pragma once

#include "render.hpp"

namespace quorvane {

inline constexpr const char* SCRATCH_IMAGE = "temp_images/temp_img.png";

// Thresholding: every colour channel to 0 (below 128) or 255 (128 and
// above). The grid: four one-pixel white lines at columns and rows width/3
// and 2*width/3 (rounded down), across the whole picture. New Image, the
// zooms and the saves apply them before a picture is written; the tests
// hold them to the same filters done on files with OpenCV
// (tests/file_filters.hpp). Never fail.
void thresholdInMemory(image_util::Picture& picture);
void drawLineGridInMemory(image_util::Picture& picture);

}  // namespace quorvane
