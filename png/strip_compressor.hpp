// Strips: how the writer's zlib stream is made, and the compressor of one
// strip.
//
// The zlib stream holds the filtered rows, top to bottom, each a filter
// type byte and width * 3 filtered bytes. The filter is Paeth (4); in a
// picture one pixel wide or one row high it is None (0), as Paeth would
// only repeat Up or Sub there. The stream is
//
//   78 01                   zlib header: deflate, 32 KiB window, fast level
//                           (a smaller window for rows of 16 KiB or less,
//                           as libpng writes it: 68 05, 58 09, ... 08 1D)
//   strip 0 .. strip n-1    raw deflate data, one piece per strip
//   adler-32 of every filtered row (4 bytes)
//
// A strip is pngStripRows(width) rows (the last may have fewer),
// compressed on its own: in a picture of one strip by zlib at level 1 with
// the run-length strategy, in a picture of several strips by the run
// writer (run_deflate.hpp: literals and runs at distance 1, as zlib's
// run-length strategy finds them, with a dynamic Huffman code per block).
// Every strip but the last ends with a sync point: its blocks are not
// final and an empty stored block brings it to a byte boundary, so the
// next strip's blocks follow on directly; the last strip ends with the
// final block. Matches never reach back across a strip's start, which is
// what lets the strips be compressed at the same time on different cores;
// their adler-32 sums are joined with adler32Combine. Filtering does
// reach across: a strip's first row is filtered against the row above it.
// A picture of a single strip gives the stream zlib makes in one go, and
// the same file, byte for byte, as libpng writing with these settings.
// Every byte depends on the picture alone: the kernels give the same bytes
// at every instruction set level.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "huge_buffer.hpp"
#include "isa.hpp"
#include "png_kernels.hpp"

namespace image_util {

inline constexpr std::uint8_t FILTER_NONE = 0, FILTER_PAETH = 4;  // filter type bytes

// The filter of every row: libpng's choice with its Paeth flag alone, which
// leaves out Paeth for pictures of a single column or row.
inline std::uint8_t rowFilter(int width, int height) {
    return width == 1 || height == 1 ? FILTER_NONE : FILTER_PAETH;
}

// How a picture's strips are compressed, decided by its size alone.
struct StripPlan {
    int width, height, stripRows, strips;
    std::size_t stride;
    bool runs;  // the run writer; zlib for pictures of one strip
    std::uint8_t filter;

    StripPlan(int w, int h, int rows)
        : width(w), height(h), stripRows(rows), strips((h + rows - 1) / rows),
          stride(static_cast<std::size_t>(w) * 3), runs(strips > 1), filter(rowFilter(w, h)) {}
    // The filtered bytes of the largest strip.
    std::size_t stripBytes() const { return static_cast<std::size_t>(std::min(stripRows, height)) * (stride + 1); }
};

// One strip's compressed data and the adler-32 of its filtered rows.
struct StripOutput {
    HugeBuffer* buffer = nullptr;  // from the pipeline's pool
    std::size_t used = 0;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
    bool done = false;
};

// Output room for a strip of `rawBytes` filtered bytes: the larger of
// zlib's bound and the run writer's for any input of that size, and room
// for the flush at the end. Never fails.
std::size_t stripCapacity(std::size_t rawBytes);

// Memory set aside for one compressor's zlib stream: its window, hash
// chains and pending output at the default memory level, 64 KiB each.
inline constexpr std::size_t ZLIB_ARENA_BYTES = 512 << 10;

// A compressor of strips: filters rows, sums them, and compresses them
// as raw deflate, with zlib (pictures of one strip) or with the run writer
// (run_deflate.hpp), which needs a strip's filtered rows together. Reset
// for each strip, so that its memory is allocated once.
class StripCompressor {
public:
    // zlib's own memory (about 270 KB) comes from `arena`, bytes
    // [0, ZLIB_ARENA_BYTES), in place of a few hundred fresh 4 KiB pages.
    // `runs` chooses the run writer, whose strip buffer, `filtered`, holds
    // a strip's filtered rows (stripBytes); no zlib stream is made then.
    // Throws std::bad_alloc when zlib cannot start.
    StripCompressor(std::uint8_t* arena, bool runs, const png_kernels::Table& kernels, Isa isa,
                    std::uint8_t* filtered = nullptr);
    ~StripCompressor();
    StripCompressor(const StripCompressor&) = delete;
    StripCompressor& operator=(const StripCompressor&) = delete;

    // Starts a strip whose data goes to `out` (its buffer of
    // stripCapacity bytes at least), filtered with `filter`.
    void begin(StripOutput& out, std::uint8_t filter);
    // Filters and compresses `rows` rows of `stride` bytes; `above` is the
    // row before the first (zeros at the picture's top). Throws
    // std::runtime_error when zlib fails.
    void rows(const std::uint8_t* above, const std::uint8_t* rgb, int rows, std::size_t stride);
    // Ends the strip: with the final block for the picture's last strip,
    // else at a byte boundary with the blocks left open.
    void end(bool last);

private:
    void compress(const std::uint8_t* data, std::size_t n, int flush);

    struct Arena {
        std::uint8_t* base;
        std::size_t used;
    };
    Arena arena_;
    const bool runs_;
    const png_kernels::Table& kernels_;
    const Isa isa_;
    std::uint8_t* strip_;
    z_stream z_{};
    StripOutput* out_ = nullptr;
    std::uint8_t filter_ = FILTER_PAETH;
    std::vector<std::uint8_t> filtered_;
};

}  // namespace image_util
