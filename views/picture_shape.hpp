// Pictures of any width and height, and their print resolution.
//
// The window a picture of any shape samples (the widening rule) is
// geometry.hpp's widenedWindow; this file holds the sizes and their texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "geometry.hpp"

namespace image_util {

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
