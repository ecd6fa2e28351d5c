// Smooth pictures: each pixel the mean of a block of the same view rendered
// at a multiple of the size.
//
// Sines of large arguments alias into moiré at any size. A picture
// supersampled by N is the view rendered at N·size x N·size, its 8-bit
// values averaged over every N x N block in integers:
//
//     out = (sum of the N² values + N²/2) / N²      (division rounding down)
//
// per channel, so the result is exact and can be checked against the plain
// renderer at N times the size. Thresholding, when asked, applies to the
// averaged value. N = 1 is the plain picture.
//
// The N·size picture is never held: rows are rendered in chunks of N·rows
// source rows (see SUPERSAMPLE_BAND_BYTES) and averaged as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "expr_tree.hpp"
#include "geometry.hpp"
#include "palette.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "seed_view.hpp"

namespace image_util {

inline constexpr int MAX_SUPERSAMPLE = 8;

// Bytes of source rows (N·size wide, 8-bit RGB) rendered at a time when
// supersampling, at least N rows. Large enough that every core gets many
// rows per call (the engine starts and joins its threads once per call,
// and N·64 source rows of a small picture are little work), small enough
// to stay a fixed few MB beside the encoder at any size.
inline constexpr std::size_t SUPERSAMPLE_BAND_BYTES = std::size_t{8} << 20;

// Rows of the picture of `view` (seed and window) at size x size in
// `style`: each pixel the rounded mean (sum + N²/2) / N² of its N x N
// block at N·size, N = style.supersample, thresholded after averaging when
// asked. Re-seeds `rng` from the seed and grows the tree at once; the
// source then renders whatever bands within [0, size) it is asked for, in
// any order. Holds no N·size picture: it renders N·rows
// bands. Throws std::invalid_argument for a size below 1 or a supersample
// outside 1 to MAX_SUPERSAMPLE, and std::bad_alloc (here or from the
// source) when out of memory.
// Averages `rows` output rows of `size` pixels from the n·rows source rows
// at `source` (n·size pixels each, 8-bit RGB) into `out`: each value the
// rounded mean (sum + n²/2) / n² of its n x n block. `sums` is scratch.
// n is at most MAX_SUPERSAMPLE. Never fails.
void averageBlocks(const std::uint8_t* source, int rows, int size, int n, std::uint8_t* out,
                   std::vector<std::uint16_t>& sums);

// `bandBytes` bounds the source rows rendered at a time (at least N rows
// are); only tests change it.
BandSource viewBands(const SeedView& view, int size, RenderStyle style, Mt19937& rng,
                     std::size_t bandBytes = SUPERSAMPLE_BAND_BYTES);

// The same for a width x height picture: the N·width x N·height picture of
// the window widened as picture_shape.hpp says, averaged in N x N blocks.
// width = height is the square picture above, byte for byte.
BandSource viewBands(const SeedView& view, int width, int height, RenderStyle style, Mt19937& rng,
                     std::size_t bandBytes = SUPERSAMPLE_BAND_BYTES);

// The same for a tree already grown (a view's, perhaps changed: a loop's
// frames), over `window` (the view's window; widened here as above), its
// pixels mapped through `palette`. viewBands is this with the view's tree
// and palette, byte for byte. Throws as viewBands does.
BandSource treeBands(const std::vector<Node>& tree, const ZoomWindow& window, int width, int height,
                     RenderStyle style, const PaletteMapping& palette = {},
                     std::size_t bandBytes = SUPERSAMPLE_BAND_BYTES);

// The same rows for the parallel writer (writePngParallel): safe to call
// from several threads at once, each computing on its own thread; memory
// per call is N source rows at a time. The same pixels as viewBands.
ParallelRows viewRows(const SeedView& view, int size, RenderStyle style, Mt19937& rng);
// The same for a width x height picture, widened as viewBands does.
ParallelRows viewRows(const SeedView& view, int width, int height, RenderStyle style, Mt19937& rng);

}  // namespace image_util
