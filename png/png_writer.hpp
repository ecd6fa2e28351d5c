// Writing 8-bit RGB pictures as PNG files, to a byte output.
//
// The files are ordinary compressed PNGs: 8 bits per channel, colour type
// RGB, no interlacing (png_framing.hpp describes the file, strip_compressor
// .hpp the zlib stream in it). Rows are filtered and compressed in strips
// that depend on the width alone, on the program's worker pool, so a
// picture need not exist as a whole in memory and its bytes depend neither
// on the processor nor on the threads.
//
// The writer writes to a ByteOutput (byte_output.hpp) and never opens a
// file: the caller makes the output (files/file_output.hpp for a file,
// image_util's png_file.hpp for the usual ways) and owns what a failure
// leaves there. Every writer passes on what the output throws.
//
// Two ways in: writePngBands takes bands of rows from the calling thread
// in order and compresses strips on the workers meanwhile;
// writePngParallel has each worker compute its own strip's rows as well.
// For a picture made in parts: compressPngStrips() compresses strips
// [a, b) into raw deflate bytes plus their Adler-32, and
// writePngFromStrips() frames such pieces into the PNG file, without
// compressing again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byte_output.hpp"
#include "isa.hpp"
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

// Fills rows [y0, y1) into `rgb`, (y1 - y0) * width * 3 bytes, row y0
// first. Called from several of the writer's workers at once, for
// different rows, in no particular order (a row may be asked for twice: a
// strip's worker computes the row above its strip again), so it must be
// safe to call concurrently and give the same rows every time.
using ParallelRows = std::function<void(int y0, int y1, std::uint8_t* rgb)>;

// How the writer runs. Neither changes a byte of the file.
struct PngSchedule {
    int threads = 0;                        // workers; 0: one per hardware thread
    std::optional<Isa> isa = std::nullopt;  // kernels' level; unset: chosenIsa()
};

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

// The strips of a width x height picture: pictures of one strip (up to
// PNG_STRIP_BYTES of rows) are compressed by zlib, as libpng would, in
// one stream; pictures of more strips by the run writer (run_deflate.hpp),
// strip by strip. Never fails.
int pngStripCount(int width, int height);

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

// The program's encoding; see strip_compressor.cpp for why.
PngEncoding defaultPngEncoding();

// A print resolution for a pHYs chunk: pixels per metre along both axes
// (picture_shape.hpp's pixelsPerMetre makes it from dots per inch). 0
// writes no pHYs chunk, as the files without it always were.
struct PngResolution {
    std::uint32_t pixelsPerMetre = 0;
};

// Writes a width x height RGB PNG to `out` from bands of at most
// PNG_BAND_ROWS rows; a few strips' worth of rows are held in memory
// (about 10 to 30 MB), whatever the picture's height. `progress` (when
// given) is told the rows done before each band after the first, and all
// rows at the end. Throws std::runtime_error naming the output for a bad
// size or text (png_chunks.hpp's appendPngHeader), Cancelled when
// `progress` asks to stop, std::bad_alloc when the buffers cannot be
// mapped, and passes on what `source` and `out` throw; `out` then holds
// the part written. `stripRows` above 0 replaces pngStripRows(width): the
// window's scratch image, which is one strip by default, is written in two
// so that both cores compress it (with the run writer, as every picture of
// several strips is).
void writePngBands(ByteOutput& out, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {}, int stripRows = 0,
                   const PngSchedule& schedule = {});

// The same with a pHYs chunk after the header when `resolution` asks for
// one; also throws std::runtime_error when it is above 2^31 - 1.
void writePngBands(ByteOutput& out, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress = {},
                   int stripRows = 0, const PngSchedule& schedule = {});

// Writes a width x height RGB PNG to `out` as writePngBands does (the
// same bytes), with the rows computed by the writer's own workers: each
// worker takes the next strip, computes it a few rows at a time, filters,
// sums and compresses it; finished strips are written in order. Memory is
// a few strips, whatever the height. `progress` is told the rows done
// every few tens of milliseconds and all rows at the end, from the calling
// thread. Fails as writePngBands does; an exception from `rows` is passed
// on. A picture of one strip is computed a band at a time, each band
// shared out over the workers. `resolution` as for writePngBands.
void writePngParallel(ByteOutput& out, int width, int height, const ParallelRows& rows,
                      const std::vector<PngText>& texts, const Progress& progress = {},
                      const PngSchedule& schedule = {}, PngResolution resolution = {});

// Pictures in pieces. The compressed data of a picture is a zlib header,
// the raw deflate data of its strips one after another, and the Adler-32
// of all its filtered rows. Runs of strips can therefore be compressed
// apart, by other processes or machines, and framed into the PNG file
// later: the file is byte for byte the one writePngBands and
// writePngParallel write.

// Receives compressed bytes, in order.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t bytes)>;

// Compresses strips [firstStrip, endStrip) of a width x height picture
// exactly as writePngBands does, handing their raw deflate data to `sink`
// (with the final block when the range ends with the picture's last strip,
// else ending at a byte boundary), and returns the Adler-32 of their
// filtered rows. `source` is asked for bands in order: first the single row
// above the range when there is one (the filter reaches into it), then the
// range's rows. `progress` is told the range's rows done. Throws
// std::invalid_argument for a bad size or a range outside
// [0, pngStripCount(width, height)), Cancelled when `progress` asks to
// stop, std::bad_alloc when the buffers cannot be mapped, and passes on
// what `source` and `sink` throw.
std::uint32_t compressPngStrips(int width, int height, int firstStrip, int endStrip, const BandSource& source,
                                const ByteSink& sink, const Progress& progress = {});

// The Adler-32 of two pieces of data one after the other, from theirs and
// the second's length. Never fails.
std::uint32_t adler32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);

// Writes a width x height RGB PNG to `out` whose strips' raw deflate data
// `strips` hands to the sink it is given, in order, returning the Adler-32
// of all filtered rows; writes the signature, header and texts before, the
// checksum and the end after. Throws std::runtime_error naming the output
// for a bad size or text, and passes on what `strips` and `out` throw.
void writePngFromStrips(ByteOutput& out, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips);

}  // namespace image_util
