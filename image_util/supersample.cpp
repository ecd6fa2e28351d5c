/*
 * Renders a view at N times its width and height and averages each N x N block down to one pixel.
 * viewBands and treeBands return a source that keeps a chunk of finished rows between calls, while
 * viewRows returns one that renders on the calling thread with per-thread buffers. Both apply the
 * same steps in the same order: average, threshold, then palette. The Program, built before the
 * source is returned, is shared by copies of that source.
 */
#include "supersample.hpp"

#include "breeding.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.hpp"
#include "expr_tree.hpp"
#include "palette.hpp"
#include "render.hpp"

namespace image_util {

// Block sums fit 16 bits: at most 64 values of 255.
void averageBlocks(const std::uint8_t* source, int rows, int size, int n, std::uint8_t* out,
                   std::vector<std::uint16_t>& sums) {
    // A source row is N times as wide as an output row, and N of them feed one output row, so
    // output row r starts at source row r * N.
    const std::size_t sourceStride = static_cast<std::size_t>(size) * n * 3;
    const std::size_t outStride = static_cast<std::size_t>(size) * 3;
    const unsigned count = static_cast<unsigned>(n * n);
    sums.assign(outStride, 0);
    for (int r = 0; r < rows; ++r) {
        // One row of sums serves all output rows, so it must be cleared before each, or the blocks
        // above would leak into this row.
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < n; ++dy) {
            const std::uint8_t* src = source + (static_cast<std::size_t>(r) * n + dy) * sourceStride;
            for (int x = 0; x < size; ++x) {
                std::uint16_t* sum = sums.data() + static_cast<std::size_t>(x) * 3;
                const std::uint8_t* block = src + static_cast<std::size_t>(x) * n * 3;
                // The addition is done in int and cast back; the largest sum, 64 * 255 = 16320, is
                // well inside 16 bits.
                for (int dx = 0; dx < n; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] = static_cast<std::uint16_t>(sum[c] + block[dx * 3 + c]);
            }
        }
        std::uint8_t* row = out + static_cast<std::size_t>(r) * outStride;
        // Adding half the divisor rounds to nearest, with halves going up: for N = 2 a sum of 5
        // gives (5 + 2) / 4 = 1 and a sum of 6 gives 2.
        for (std::size_t i = 0; i < outStride; ++i) row[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
    }
}

namespace {

// The source's state. Supersampled rows are made a chunk at a time, as
// many as `bandBytes` of source rows hold, and handed out from there: the
// engine starts and joins its threads once per chunk, not once per band
// asked for. Plain rows (N = 1) go straight into the band asked for, which
// the encoder overlaps with compressing the bands before it.
struct Bands {
    Program program;
    int size;    // the width
    int height;
    int n;
    bool thresholded;
    PaletteMapping palette;
    std::size_t bandBytes;
    std::vector<std::uint8_t> source;  // the chunk's N·rows source rows (N > 1)
    std::vector<std::uint16_t> sums;   // one output row's block sums
    std::vector<std::uint8_t> rows;    // the chunk's output rows
    // Half-open. The initial empty range contains no row, so the first supersampled request makes
    // a chunk.
    int rowsBegin = 0, rowsEnd = 0;    // which they are

    std::size_t outStride() const { return static_cast<std::size_t>(size) * 3; }

    // Fills `rows` with finished output rows from y on. Each one costs N source rows of width * N
    // * 3 bytes: at width 100, N = 2 and a bandBytes of 12000 that is 1200 bytes, so 10 rows. The
    // count is at least 1, so that a small bandBytes still makes progress, and stops at the bottom
    // of the picture.
    void makeChunk(int y) {
        const std::size_t sourceRowBytes = outStride() * static_cast<std::size_t>(n);
        const int chunkRows = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(height - y),
                                  std::max<std::size_t>(1, bandBytes / (sourceRowBytes * static_cast<std::size_t>(n)))));
        rows.resize(outStride() * static_cast<std::size_t>(chunkRows));
        source.resize(sourceRowBytes * static_cast<std::size_t>(chunkRows * n));
        program.render(y * n, (y + chunkRows) * n, source.data());
        averageBlocks(source.data(), chunkRows, size, n, rows.data(), sums);
        // Thresholding follows the averaging, so a channel ends as 0 or 255; done before it, the
        // averages would bring back values in between. The palette then maps these final values,
        // and it counts pixels where thresholdPixels counts bytes.
        if (thresholded) thresholdPixels(rows.data(), rows.size());
        palette.apply(rows.data(), rows.size() / 3);
        rowsBegin = y;
        rowsEnd = y + chunkRows;
    }

    // Writes output rows y0 up to but not including y1. With N above 1 the call changes the stored
    // chunk, so calls on one Bands must not overlap in time. Rows may be asked for in any order,
    // but going back before the chunk computes them again.
    void operator()(int y0, int y1, std::uint8_t* rgb) {
        if (y0 < 0 || y1 > height || y0 > y1)
            throw std::invalid_argument("rows " + std::to_string(y0) + " to " + std::to_string(y1) +
                                        " are outside a picture of " + std::to_string(height) + " rows");
        if (n == 1) {  // the plain picture: straight into the band, as the encoder asks for it
            program.render(y0, y1, rgb);
            if (thresholded) thresholdPixels(rgb, outStride() * static_cast<std::size_t>(y1 - y0));
            palette.apply(rgb, static_cast<std::size_t>(size) * static_cast<std::size_t>(y1 - y0));
            return;
        }
        for (int y = y0; y < y1;) {
            // A new chunk starts exactly at y, so each turn copies at least one row. With rows 0
            // to 9 stored, a request for 8 to 16 copies rows 8 and 9 and then makes a chunk from
            // row 10.
            if (y < rowsBegin || y >= rowsEnd) makeChunk(y);
            const int end = std::min(y1, rowsEnd);
            std::memcpy(rgb + static_cast<std::size_t>(y - y0) * outStride(),
                        rows.data() + static_cast<std::size_t>(y - rowsBegin) * outStride(),
                        static_cast<std::size_t>(end - y) * outStride());
            y = end;
        }
    }
};

// Throws std::invalid_argument for sizes below 1 or a supersample outside
// 1 to MAX_SUPERSAMPLE.
void checkRequest(int width, int height, int supersample) {
    if (width < 1 || height < 1)
        throw std::invalid_argument("picture size " + std::to_string(width) + " x " + std::to_string(height) +
                                    " is below 1");
    if (supersample < 1 || supersample > MAX_SUPERSAMPLE)
        throw std::invalid_argument("supersample " + std::to_string(supersample) + " is outside 1 to " +
                                    std::to_string(MAX_SUPERSAMPLE));
}

}  // namespace

BandSource viewBands(const SeedView& view, int size, RenderStyle style, Mt19937& rng, std::size_t bandBytes) {
    return viewBands(view, size, size, style, rng, bandBytes);
}

BandSource viewBands(const SeedView& view, int width, int height, RenderStyle style, Mt19937& rng,
                     std::size_t bandBytes) {
    // Checked before viewTree gets `rng`, so a rejected size or supersample leaves the generator
    // untouched.
    checkRequest(width, height, style.supersample);
    const PaletteMapping palette(view.palette, view.cycle);
    return treeBands(viewTree(view, rng), view.window, width, height, style, palette, bandBytes);
}

BandSource treeBands(const std::vector<Node>& tree, const ZoomWindow& window, int width, int height,
                     RenderStyle style, const PaletteMapping& palette, std::size_t bandBytes) {
    const int supersample = style.supersample;
    // Repeated here because treeBands can also be called directly, and the products below need
    // factors in range.
    checkRequest(width, height, supersample);
    const int sourceWidth = width * supersample, sourceHeight = height * supersample;
    // Held by shared pointer, so copies of the returned function use one Program and one chunk
    // instead of duplicating the buffers. It also means that two copies must not run at the same
    // time. Program and widenedWindow get the source extents, while Bands keeps the output ones.
    auto bands = std::make_shared<Bands>(
        Bands{Program(tree, sourceWidth, sourceHeight, widenedWindow(window, sourceWidth, sourceHeight)), width,
              height, supersample, style.thresholded, palette, bandBytes, {}, {}, {}});
    return [bands](int y0, int y1, std::uint8_t* rgb) { (*bands)(y0, y1, rgb); };
}

ParallelRows viewRows(const SeedView& view, int size, RenderStyle style, Mt19937& rng) {
    return viewRows(view, size, size, style, rng);
}

ParallelRows viewRows(const SeedView& view, int width, int height, RenderStyle style, Mt19937& rng) {
    checkRequest(width, height, style.supersample);
    // Built before the tree, and shared as const because the returned function may be copied and
    // called from several threads.
    const auto palette = std::make_shared<const PaletteMapping>(view.palette, view.cycle);
    const std::vector<Node> tree = viewTree(view, rng);
    const int n = style.supersample;
    const bool thresholded = style.thresholded;
    const int sourceWidth = width * n, sourceHeight = height * n;
    auto program = std::make_shared<const Program>(tree, sourceWidth, sourceHeight,
                                                   widenedWindow(view.window, sourceWidth, sourceHeight));
    // Unlike the band source, this one keeps no chunk: its captures are const objects or plain
    // values and its scratch buffers belong to the thread, so calls do not share a buffer as long
    // as their `rgb` ranges are separate.
    return [program, palette, width, height, n, thresholded](int y0, int y1, std::uint8_t* rgb) {
        if (y0 < 0 || y1 > height || y0 > y1)
            throw std::invalid_argument("rows " + std::to_string(y0) + " to " + std::to_string(y1) +
                                        " are outside a picture of " + std::to_string(height) + " rows");
        const std::size_t outStride = static_cast<std::size_t>(width) * 3;
        if (n == 1) {
            program->renderOnThisThread(y0, y1, rgb);
        } else {
            // One output row at a time: its N source rows, kept per thread
            // from one call to the next.
            thread_local std::vector<std::uint8_t> source;
            thread_local std::vector<std::uint16_t> sums;
            // Resized on every call because the buffer outlives it and may last have served
            // another width or N on this thread. It holds N rows of width * N pixels: 1200 bytes
            // for width 100 and N = 2.
            source.resize(outStride * static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
            for (int y = y0; y < y1; ++y) {
                program->renderOnThisThread(y * n, (y + 1) * n, source.data());
                // Passing a row count of 1 makes averageBlocks read from the start of `source`,
                // which holds just this row's N source rows.
                averageBlocks(source.data(), 1, width, n, rgb + static_cast<std::size_t>(y - y0) * outStride, sums);
            }
        }
        // Both branches have filled `rgb` with output-size rows by now, so thresholding and
        // palette run once over the whole range.
        if (thresholded) thresholdPixels(rgb, outStride * static_cast<std::size_t>(y1 - y0));
        palette->apply(rgb, static_cast<std::size_t>(width) * static_cast<std::size_t>(y1 - y0));
    };
}

}  // namespace image_util
