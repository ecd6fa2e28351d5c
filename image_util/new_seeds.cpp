#include "new_seeds.hpp"

#include <array>
#include <stdexcept>

#include "engine.hpp"
#include "expr_tree.hpp"
#include "png_size.hpp"
#include "progress.hpp"

namespace image_util {

namespace {

bool isPlainProgram(const Program& program) {
    return !encodedSizeExceeds(
        program.width(), program.height(),
        [&](int y0, int y1, std::uint8_t* rgb) { program.render(y0, y1, rgb); }, PLAIN_JUDGE_BAND_ROWS,
        PLAIN_PICTURE_BYTES);
}

}  // namespace

bool isPlainSeed(double seed, Mt19937& rng) {
    return isPlainProgram(Program(growTree(seed, rng), NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW));
}

bool isPlainPicture(const Picture& picture) { return !encodedSizeExceeds(picture, PLAIN_PICTURE_BYTES); }

bool isMostlyOneColour(const Picture& picture) {
    const std::size_t pixels = picture.rgb.size() / 3;
    if (pixels == 0) return false;
    std::array<std::size_t, 64> bins{};
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = picture.rgb.data() + 3 * i;
        ++bins[static_cast<std::size_t>((p[0] >> 6) << 4 | (p[1] >> 6) << 2 | (p[2] >> 6))];
    }
    for (const std::size_t count : bins)
        if (static_cast<double>(count) > ONE_COLOUR_SHARE * static_cast<double>(pixels)) return true;
    return false;
}

std::vector<SheetCell> drawSheet(Mt19937& rng, int count, const SheetOptions& options, const CellReady& ready) {
    if (count < 1) throw std::invalid_argument("a sheet needs at least one cell, not " + std::to_string(count));
    // Drawn on a copy, so that a failure or a cancel leaves `rng` as it was.
    Mt19937 drawing = rng;
    std::vector<SheetCell> cells;
    cells.reserve(static_cast<std::size_t>(count));
    while (static_cast<int>(cells.size()) < count) {
        const double seed = drawNewSeed(drawing);
        // Growing the tree leaves `drawing` as New Image's render of this
        // seed would, whether or not the seed is shown.
        const std::vector<Node> tree = growTree(seed, drawing);
        if (isPlainProgram(Program(tree, NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW))) continue;
        SheetCell cell{seed, {}};
        const Program small(tree, SHEET_CELL_SIZE, SHEET_CELL_SIZE, FULL_WINDOW);
        cell.picture.width = cell.picture.height = SHEET_CELL_SIZE;
        cell.picture.rgb.resize(static_cast<std::size_t>(SHEET_CELL_SIZE) * SHEET_CELL_SIZE * 3);
        small.render(0, SHEET_CELL_SIZE, cell.picture.rgb.data());
        if (options.sharper && isMostlyOneColour(cell.picture)) continue;
        if (options.thresholded) thresholdPixels(cell.picture);
        if (ready && !ready(static_cast<int>(cells.size()), cell)) throw Cancelled();
        cells.push_back(std::move(cell));
    }
    rng = drawing;
    return cells;
}

}  // namespace image_util
