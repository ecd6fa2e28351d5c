// libpng's own encoder, for comparisons only: the tests check the program's
// writer against it, and `quorvane-bench --png-study` measures its settings.
// The program itself never writes with it.
#pragma once

#include <string>
#include <vector>

#include "png_writer.hpp"

namespace image_util {

// Writes a width x height RGB PNG to `path` through libpng with `encoding`,
// rows from `rows` in order, one tEXt chunk per text. Returns false, leaving
// no file, when the file cannot be created, encoded or completely written;
// an exception from `rows` is passed on.
bool writePngWithLibpng(const std::string& path, int width, int height, const RowSource& rows,
                        const std::vector<PngText>& texts, const PngEncoding& encoding);

}  // namespace image_util
