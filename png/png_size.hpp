// How large a picture's PNG file would be, without writing it.
#pragma once

#include <cstddef>

#include "png_writer.hpp"
#include "picture.hpp"

namespace image_util {

// True when the PNG file that libpng writes of `picture` with the program's
// settings (defaultPngEncoding(), one zlib stream, no text chunks) is
// larger than `limit` bytes. The rows are filtered and compressed as libpng
// would and the bytes only counted, and compression stops as soon as the
// count passes `limit`: the file only grows as rows are added, so a rich
// picture is judged after a few rows. The answer is exactly that of writing
// the file and reading its size. Throws std::runtime_error when the picture
// is empty or malformed or zlib fails, std::bad_alloc when zlib's memory
// cannot be had.
bool encodedSizeExceeds(const Picture& picture, std::size_t limit);

// The same for a width x height picture whose rows `rows` computes on
// demand, `bandRows` rows at a time, top to bottom: once the count passes
// `limit` no further rows are asked for, so a rich picture is judged after
// computing a few of its rows. Throws std::runtime_error for sizes below 1
// or bandRows below 1, and passes on what `rows` throws.
bool encodedSizeExceeds(int width, int height, const BandSource& rows, int bandRows, std::size_t limit);

// The size in bytes of that same file, counted whole. Throws as
// encodedSizeExceeds does.
std::size_t encodedPngBytes(const Picture& picture);

// New Image passes over a picture whose PNG file would be this many bytes
// or fewer: it is too plain to show.
inline constexpr std::size_t PLAIN_PICTURE_BYTES = 5000;

}  // namespace image_util
