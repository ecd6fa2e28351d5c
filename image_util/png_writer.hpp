// Writing 8-bit RGB pictures as PNG files.
//
// The files are ordinary compressed PNGs: 8 bits per channel, colour type
// RGB, no interlacing. Rows are handed to the encoder one at a time, so a
// picture need not exist as a whole in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progress.hpp"

namespace image_util {

// A tEXt chunk: Latin-1 keyword of 1 to 79 characters, and its text.
struct PngText {
    std::string key;
    std::string text;
};

// Fills `row` (width * 3 bytes) with pixel row `y`; rows are asked for in
// order from 0 to height - 1.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

// Fills rows [y0, y1) into `rgb`, (y1 - y0) * width * 3 bytes, row y0
// first. Bands are asked for in order, top to bottom, from the calling
// thread.
using BandSource = std::function<void(int y0, int y1, std::uint8_t* rgb)>;

// Rows asked of a BandSource at a time: enough to keep every core busy
// on one band, few enough that a band of a 65535-pixel-wide picture
// (12 MB) stays small beside the picture itself.
inline constexpr int PNG_BAND_ROWS = 64;

// How rows are compressed: a zlib level (0 to 9) and libpng's filter
// flags (PNG_FILTER_NONE, PNG_FILTER_SUB, ... or several, chosen per row).
struct PngEncoding {
    int zlibLevel;
    int strategy;  // zlib's Z_DEFAULT_STRATEGY, Z_RLE, ...
    int filters;
};

// The program's encoding; see png_writer.cpp for why.
PngEncoding defaultPngEncoding();

// Writes a width x height RGB PNG to `path`, replacing any file there.
// Returns false when the file cannot be created, encoded or completely
// written; then no file is left at `path`. Never throws for I/O errors.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts = {});
// The same with another encoding, for measuring the alternatives.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts, const PngEncoding& encoding);

// Writes a width x height RGB PNG to `path` from bands of at most
// PNG_BAND_ROWS rows, replacing any file there; no more than a band is held
// in memory. `progress` (when given) is told the rows written after each
// band. Throws std::runtime_error naming the path and the reason (the
// system's, for a failed system call) when the file cannot be created or
// written, and Cancelled when `progress` asks to stop; either way no file
// is left at `path`. Exceptions from `source` are passed on the same way.
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {});

// The same for a picture held whole in memory (width * 3 bytes a row).
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts = {});

// Reads the PNG at `path` as 8-bit RGB rows (`width * 3` bytes a row; an
// alpha channel is dropped, grey is spread over the three channels).
// Throws std::runtime_error naming the file when it is missing or is not a
// readable PNG.
struct Picture;
Picture readPng(const std::string& path);

// The most a text chunk may hold when read, once decompressed: far above
// any text the program writes, far below what a small compressed chunk
// can unpack to.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;

// Reads the text chunks (tEXt, zTXt, iTXt) before the image data of the
// PNG at `path`, after checking every chunk's length and CRC up to IEND.
// Throws std::runtime_error naming the file and why it cannot be read:
// the system's reason when it cannot be opened or read, empty, not a PNG,
// truncated, a bad CRC checksum (with the chunk and its byte offset), a
// text chunk that cannot be read or decompresses to more than
// MAX_TEXT_BYTES, or libpng's message for anything else.
std::vector<PngText> readPngTexts(const std::string& path);

}  // namespace image_util
