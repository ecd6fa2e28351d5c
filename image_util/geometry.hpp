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

// The widening rule: the one way every picture, frame and movie of a shape
// other than square shows a window.
//
// A view's window names the plane's rows from first.row (top pixel row) to
// second.row (bottom row) and its columns from first.col (leftmost column)
// to second.col (rightmost column). A square picture samples exactly that
// window. A picture of W x H pixels keeps the spacing of the square
// picture on its shorter side and widens the window along its longer side
// about the window's centre, so that a landscape poster of a view shows
// the same rows and more of the plane left and right:
//
//   W = H, W = 1 or H = 1:  the window itself.
//   W > H (landscape):      rows as the window; columns from c1' to c2',
//   H > W (portrait):       columns as the window; rows from r1' to r2',
//
// where, for the widened axis running from a to b, L the longer side and
// S the shorter side (in pixels), evaluated in doubles in this order:
//
//   m  = (a + b) / 2
//   h  = ((b - a) * (L - 1)) / (2 * (S - 1))
//   a' = m - h,  b' = m + h
//
// Pixel row y (0 ... H-1) and column x (0 ... W-1) then sample the samples
// of render.hpp over the (widened) window: r1 + y * ((r2 - r1) / (H - 1)),
// the last row exactly r2, and the same for the columns. The step between
// pixels is the same along both axes when the window is as tall as it is
// wide, so a zoomed view keeps square pixels at any shape. W = H is never
// computed through the formula, so square pictures are today's, bit for
// bit. A picture one pixel high or wide is a line of the plane and keeps
// its window.
//
// A supersampled W x H picture (supersample.hpp) averages the N·W x N·H
// picture of the view, whose window is widened by the same rule at N·W x
// N·H.
//
// The window a width x height picture of `window` samples (see above).
// Never fails; sizes below 2 keep the window.
ZoomWindow widenedWindow(const ZoomWindow& window, int width, int height);

}  // namespace image_util
