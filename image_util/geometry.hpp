// Points and windows of the plane over which pictures are evaluated.
#pragma once

#include <array>

namespace image_util {

// A point of the plane: (row coordinate, column coordinate).
struct Corner {
    double row = 0;
    double col = 0;
    friend bool operator==(const Corner&, const Corner&) = default;
};

// The part of the plane a picture shows. The top pixel row samples
// first.row and the bottom row second.row; the leftmost column samples
// first.col and the rightmost column second.col.
struct ZoomWindow {
    Corner first;
    Corner second;
    friend bool operator==(const ZoomWindow&, const ZoomWindow&) = default;
};

inline constexpr ZoomWindow FULL_WINDOW{{0, 0}, {9, 9}};

}  // namespace image_util
