// Pictures of any width and height, and their print resolution.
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
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "geometry.hpp"

namespace image_util {

// The window a width x height picture of `window` samples (see above).
// Never fails; sizes below 2 keep the window.
ZoomWindow widenedWindow(const ZoomWindow& window, int width, int height);

struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Reads "N" (N x N) or "WxH" ("x", "X" or the sign "×" between the
// numbers, no spaces), each side a decimal integer from 1 to `maxSide`.
// Throws std::runtime_error naming `what`, the text and the reason.
PictureSize parsePictureSize(std::string_view text, std::string_view what, int maxSide);

// "1080" for a square picture, "3840x2160" otherwise: as typed. Never fails.
std::string pictureSizeText(int width, int height);

// The "Size" text chunk of a saved picture: the side in decimal when the
// picture is square ("1080", as saved pictures always had), else "W×H"
// with the multiplication sign, which is byte 0xD7 in the chunk's Latin-1
// ("3840×2160"). Never fails.
std::string sizeChunkText(int width, int height);

// Reads a "Size" chunk's text, also with "x" or the sign in UTF-8; sides
// from 1 to `maxSide`. Throws std::runtime_error naming the text and the
// reason.
PictureSize parseSizeChunk(std::string_view text, int maxSide);

// The size a picture of the shape `saved` takes when asked for `side`
// pixels along its longer side: the shorter side in proportion, rounded
// to the nearest pixel (halves up), at least 1. Square shapes give side x
// side. Never fails for sides from 1 to 65535.
PictureSize scaledToLongerSide(const PictureSize& saved, int side);

// The print resolutions a pHYs chunk may name, in dots per inch.
inline constexpr int MIN_DPI = 1;
inline constexpr int MAX_DPI = 100000;

// Pixels per metre of a PNG pHYs chunk for `dpi` dots per inch: dpi /
// 0.0254 rounded to the nearest whole number (never a tie). Throws
// std::invalid_argument for a dpi outside MIN_DPI to MAX_DPI.
std::uint32_t pixelsPerMetre(int dpi);

}  // namespace image_util
