// How large a picture's PNG file would be, without writing it.
#pragma once

#include <cstddef>

#include "render.hpp"

namespace image_util {

// True when the PNG file that writePng's single-stream libpng encoder (the
// program's settings, no text chunks) makes of `picture` is larger than
// `limit` bytes. The bytes are only counted, and encoding stops as soon as
// the count passes `limit`: the file only grows as rows are added, so a
// rich picture is judged after a few rows. The answer is exactly that of
// writing the file and reading its size. Throws std::runtime_error when the
// picture is empty or libpng fails for another reason.
bool encodedSizeExceeds(const Picture& picture, std::size_t limit);

// The size in bytes of that same file, counted whole. Throws as
// encodedSizeExceeds does.
std::size_t encodedPngBytes(const Picture& picture);

// New Image passes over a picture whose PNG file would be this many bytes
// or fewer: it is too plain to show.
inline constexpr std::size_t PLAIN_PICTURE_BYTES = 5000;

}  // namespace image_util
