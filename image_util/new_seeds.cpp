#include "new_seeds.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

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

namespace {

// A drawn seed with its tree and the generator as growing the tree left it.
struct Candidate {
    double seed = 0;
    std::vector<Node> tree;
    Mt19937 after;
};

// The cell of a candidate, or none when the sheet passes over it; the
// engine's work runs with `schedule`.
std::optional<SheetCell> judge(const Candidate& c, const SheetOptions& options, const Schedule& schedule) {
    if (isPlainProgram(Program(c.tree, NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW, schedule))) return std::nullopt;
    SheetCell cell{c.seed, {}};
    const Program small(c.tree, SHEET_CELL_SIZE, SHEET_CELL_SIZE, FULL_WINDOW, schedule);
    cell.picture.width = cell.picture.height = SHEET_CELL_SIZE;
    cell.picture.rgb.resize(static_cast<std::size_t>(SHEET_CELL_SIZE) * SHEET_CELL_SIZE * 3);
    small.render(0, SHEET_CELL_SIZE, cell.picture.rgb.data());
    if (options.sharper && isMostlyOneColour(cell.picture)) return std::nullopt;
    if (options.thresholded) thresholdPixels(cell.picture);
    return cell;
}

Candidate drawCandidate(Mt19937& drawing) {
    Candidate c;
    c.seed = drawNewSeed(drawing);
    // Growing the tree leaves the generator as New Image's render of this
    // seed would, whether or not the seed is shown.
    c.tree = growTree(c.seed, drawing);
    c.after = drawing;
    return c;
}

void checkCount(int count) {
    if (count < 1) throw std::invalid_argument("a sheet needs at least one cell, not " + std::to_string(count));
}

}  // namespace

std::vector<SheetCell> drawSheetOneByOne(Mt19937& rng, int count, const SheetOptions& options,
                                         const CellReady& ready) {
    checkCount(count);
    // Drawn on a copy, so that a failure or a cancel leaves `rng` as it was.
    Mt19937 drawing = rng;
    std::vector<SheetCell> cells;
    while (static_cast<int>(cells.size()) < count) {
        const Candidate c = drawCandidate(drawing);
        std::optional<SheetCell> cell = judge(c, options, Schedule{});
        if (!cell) continue;
        if (ready && !ready(static_cast<int>(cells.size()), *cell)) throw Cancelled();
        cells.push_back(std::move(*cell));
    }
    rng = drawing;
    return cells;
}

std::vector<SheetCell> drawSheet(Mt19937& rng, int count, const SheetOptions& options, const CellReady& ready) {
    checkCount(count);
    const int lanes = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // One thread per candidate: the engine's own threads are not used, so
    // that each core both computes and counts the encoded bytes.
    Schedule single;
    single.threads = 1;
    Mt19937 drawing = rng;
    Mt19937 last = rng;
    std::vector<SheetCell> cells;
    while (static_cast<int>(cells.size()) < count) {
        std::vector<Candidate> batch;
        for (int k = 0; k < lanes; ++k) batch.push_back(drawCandidate(drawing));
        std::vector<std::optional<SheetCell>> results(batch.size());
        std::vector<std::exception_ptr> failures(batch.size());
        const auto run = [&](std::size_t k) {
            try {
                results[k] = judge(batch[k], options, single);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t k = 1; k < batch.size(); ++k) helpers.emplace_back(run, k);
        run(0);
        for (std::thread& t : helpers) t.join();
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
        // In the order drawn; candidates after the last cell needed are
        // dropped, as New Image would never have drawn them.
        for (std::size_t k = 0; k < batch.size() && static_cast<int>(cells.size()) < count; ++k) {
            if (!results[k]) continue;
            if (ready && !ready(static_cast<int>(cells.size()), *results[k])) throw Cancelled();
            cells.push_back(std::move(*results[k]));
            last = batch[k].after;
        }
    }
    rng = last;
    return cells;
}

}  // namespace image_util
