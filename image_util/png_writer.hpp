// Writing 8-bit RGB pictures as PNG files.
//
// The files are ordinary compressed PNGs: 8 bits per channel, colour type
// RGB, no interlacing (png_writer.cpp describes the layout). Rows are handed
// to the encoder a band at a time and compressed in strips on every core,
// so a picture need not exist as a whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "png_chunks.hpp"
#include "progress.hpp"

namespace image_util {

// Fills `row` (width * 3 bytes) with pixel row `y`; rows are asked for in
// order from 0 to height - 1.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

// Fills rows [y0, y1) into `rgb`, (y1 - y0) * width * 3 bytes, row y0
// first. Bands are asked for in order, top to bottom, from the calling
// thread.
using BandSource = std::function<void(int y0, int y1, std::uint8_t* rgb)>;

// Rows asked of a BandSource at a time, at most: enough to keep every core
// busy on one band, few enough that the encoder can start on a picture's
// first rows while the next are computed. Bands never straddle two strips,
// so wide pictures get shorter bands (see pngStripRows).
inline constexpr int PNG_BAND_ROWS = 64;

// Raw bytes (a filter byte and width * 3 channel bytes a row) that one strip
// of rows holds, at most; see pngStripRows.
inline constexpr int PNG_STRIP_BYTES = 2 << 20;

// Rows compressed as one independent strip in a picture `width` pixels
// wide: as many whole rows as fit in PNG_STRIP_BYTES, at least one. It
// depends on the width alone, never on the processor or the number of
// threads, so the same picture gives the same file everywhere. A picture
// of up to 873 rows 800 pixels wide is a single strip. Never fails.
int pngStripRows(int width);

// How rows are compressed by libpng: a zlib level (0 to 9) and libpng's
// filter flags (PNG_FILTER_NONE, PNG_FILTER_SUB, ... or several, chosen per
// row). The writer's pictures of one strip are libpng's files with the
// settings defaultPngEncoding() names; New Image's plainness judgement
// (png_size.hpp) counts what libpng writes with them.
struct PngEncoding {
    int zlibLevel;
    int strategy;  // zlib's Z_DEFAULT_STRATEGY, Z_RLE, ...
    int filters;
};

// The program's encoding; see png_writer.cpp for why.
PngEncoding defaultPngEncoding();

// Writes a width x height RGB PNG to `path`, replacing any file there.
// Returns false when the file cannot be created, encoded or completely
// written; then no file is left at `path`. Never throws for I/O errors; an
// exception from `rows` ends the writing and is passed on, leaving no file.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts = {});

// Writes a width x height RGB PNG to `path` from bands of at most
// PNG_BAND_ROWS rows, replacing any file there; a few strips' worth of rows
// are held in memory (about 10 to 30 MB), whatever the picture's height.
// `progress` (when given) is told the rows done before each band after the
// first, and all rows at the end. Throws std::runtime_error naming the
// path and the reason (the system's, for a failed system call) when the
// file cannot be created or written, Cancelled when `progress` asks to
// stop, and std::bad_alloc when the buffers cannot be mapped; whatever is
// thrown, no file is left at `path`. Exceptions from `source` are passed
// on the same way. `stripRows` above 0 replaces pngStripRows(width): the
// window's scratch image, which is one strip by default, is written in two
// so that both cores compress it.
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {}, int stripRows = 0);

// The same for a picture held whole in memory (width * 3 bytes a row).
// Returns false, leaving no file, when the file cannot be written.
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts = {});

}  // namespace image_util
