// The seeds New Image shows, and the candidate sheet made of them.
//
// New Image draws a seed from the shared generator, renders its picture over
// the full window at the display size, and passes over it when the picture
// is too plain: when its unfiltered PNG file would be PLAIN_PICTURE_BYTES or
// fewer (a flat colour always is). Rendering re-seeds the generator from the
// seed and grows the seed's tree, so the next draw depends only on the seed
// drawn last, accepted or not. The drawn seeds thus form one fixed sequence
// from any generator state; plainness only picks which of them are shown.
//
// The candidate sheet shows the next SHEET_CELLS seeds that New Image would
// show, each as a small picture, and leaves the generator exactly as that
// many New Image presses would. A sharper filter, for the sheet only, may
// also pass over pictures that are mostly one colour (see isMostlyOneColour).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "expr_tree.hpp"
#include "geometry.hpp"
#include "png_size.hpp"
#include "random.hpp"
#include "render.hpp"
#include "seed_view.hpp"

namespace image_util {

// The side of the pictures New Image judges and shows, in pixels.
inline constexpr int NEW_IMAGE_SIZE = 800;
// A picture whose PNG file at NEW_IMAGE_SIZE over the full window, without
// filters, would be PLAIN_PICTURE_BYTES (png_size.hpp) or fewer is too plain
// to show.
// Rows of an 800-wide picture computed at a time while judging plainness.
// The encoder's count passes the limit after a few hundred rows for most
// rich pictures (its first output comes once libpng's 8 KiB buffer fills);
// bands of this height give both cores enough tiles per call (50) while
// computing few rows beyond the answer. Measured against 8, 16, 64 and 800
// rows with build/bench/sheet_bench.
inline constexpr int PLAIN_JUDGE_BAND_ROWS = 32;

// True when `seed`'s picture over the full window is too plain for New
// Image (see above). Computes only the rows the judgement needs. Re-seeds
// `rng` from `seed` and grows its tree, leaving `rng` as a render of
// `seed` does. Throws std::bad_alloc when out of memory.
bool isPlainSeed(double seed, Mt19937& rng);

// The same judgement of a grown tree (a seed's or a bred one): whether its
// picture over the full window at NEW_IMAGE_SIZE is too plain.
bool isPlainTree(const std::vector<Node>& tree);

// The same judgement of a picture already rendered at NEW_IMAGE_SIZE over
// the full window (what New Image shows).
bool isPlainPicture(const Picture& picture);

// Cells of a candidate sheet: four rows of four.
inline constexpr int SHEET_COLUMNS = 4;
inline constexpr int SHEET_CELLS = SHEET_COLUMNS * SHEET_COLUMNS;
// The side of a cell's picture: a quarter of the display.
inline constexpr int SHEET_CELL_SIZE = NEW_IMAGE_SIZE / SHEET_COLUMNS;

// The sharper filter: a picture is mostly one colour when more than this
// share of its pixels fall into one bin of a 64-bin colour histogram (the
// top two bits of each channel).
inline constexpr double ONE_COLOUR_SHARE = 0.85;
bool isMostlyOneColour(const Picture& picture);

// One cell of a sheet: the seed and its picture over the full window at
// SHEET_CELL_SIZE, thresholded when the sheet was asked to be.
struct SheetCell {
    double seed = 0;
    Picture picture;
};

struct SheetOptions {
    bool thresholded = false;  // cells as the threshold filter leaves them
    bool sharper = false;      // also pass over pictures mostly of one colour
};

// Told each cell as soon as it is ready, with its index in reading order;
// returns false to stop the sheet (then drawSheet throws Cancelled).
using CellReady = std::function<bool(int index, const SheetCell& cell)>;

// Draws the next `count` seeds that New Image would show from `rng` (with
// `options.sharper`, only those that are not mostly one colour either),
// renders each cell, tells `ready` of each in order, and returns them. On
// return `rng` is as `count` New Image presses would leave it (with the
// sharper filter: as New Image leaves it after showing the last cell's
// seed). Throws Cancelled when `ready` returns false, std::invalid_argument
// for a count below 1, and std::bad_alloc when out of memory; then `rng`
// is unchanged.
// Candidates are judged one per hardware thread, each thread taking the
// next candidate when done with one; a cell is told as soon as it and every
// candidate drawn before it are judged.
std::vector<SheetCell> drawSheet(Mt19937& rng, int count, const SheetOptions& options, const CellReady& ready = {});

// The same, one candidate after another with the engine's threads: the
// plain form the batched one is tested and measured against.
std::vector<SheetCell> drawSheetOneByOne(Mt19937& rng, int count, const SheetOptions& options,
                                         const CellReady& ready = {});

// A cell of a sheet of given views (the breeding sheet's children): the
// view's picture over its own window at SHEET_CELL_SIZE, or, when its tree
// cannot be made (a genome refused), no picture and why.
struct ViewCell {
    Picture picture;      // empty when `failure` says why there is none
    std::string failure;
};

// Told each view's cell as soon as it and every cell before it are ready,
// with its index; returns false to stop the sheet (then drawViewSheet
// throws Cancelled).
using ViewCellReady = std::function<bool(int index, const ViewCell& cell)>;

// The cells of `views`, in order, thresholded with `options.thresholded`
// (`options.sharper` is the candidate sheet's and is not used). Views are
// drawn one per hardware thread, as drawSheet judges candidates, each
// thread taking the next view when done with one; each cell is what
// engineRender makes of its view. Throws Cancelled when `ready` returns
// false and std::bad_alloc when out of memory; a view whose tree cannot be
// made leaves its cell empty, with the reason.
std::vector<ViewCell> drawViewSheet(const std::vector<SeedView>& views, const SheetOptions& options,
                                    const ViewCellReady& ready = {});

}  // namespace image_util
