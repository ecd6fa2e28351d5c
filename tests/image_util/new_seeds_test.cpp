// The seeds New Image shows and the candidate sheet drawn from them.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr_tree.hpp"
#include "new_seeds.hpp"
#include "png_size.hpp"
#include "progress.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "render.hpp"

using namespace image_util;

namespace {

// New Image as the window runs it: draw, render the whole picture at 800,
// judge the picture's encoded size, draw again while it is plain.
double pressNewImage(Mt19937& rng, int* rejected = nullptr) {
    double seed = drawNewSeed(rng);
    Picture picture = engineRender(seed, 800, 800, FULL_WINDOW, rng);
    while (!encodedSizeExceeds(picture, 5000)) {
        if (rejected) ++*rejected;
        seed = drawNewSeed(rng);
        picture = engineRender(seed, 800, 800, FULL_WINDOW, rng);
    }
    return seed;
}

// A generator as a render of `seed` leaves it.
Mt19937 after(double seed) {
    Mt19937 rng;
    growTree(seed, rng);
    return rng;
}

// Two generators are in the same state when they draw the same from here on.
void expectSameState(Mt19937 a, Mt19937 b) {
    for (int i = 0; i < 700; ++i) ASSERT_EQ(a.next32(), b.next32()) << "draw " << i;
}

std::vector<double> seedsOf(const std::vector<SheetCell>& cells) {
    std::vector<double> seeds;
    for (const SheetCell& c : cells) seeds.push_back(c.seed);
    return seeds;
}

}  // namespace

// Two sheets in a row show the same seeds as 32 New Image presses from the
// same generator state, and leave the generator as they do; the plain seeds
// among the draws are passed over on both sides.
TEST(CandidateSheet, SeedsAndGeneratorEqualNewImagePresses) {
    int rejected = 0;
    for (const double start : {0.0001, 62.9}) {
        SCOPED_TRACE(start);
        Mt19937 pressed = after(start);
        std::vector<double> expected;
        for (int i = 0; i < 2 * SHEET_CELLS; ++i) expected.push_back(pressNewImage(pressed, &rejected));

        Mt19937 sheet = after(start);
        std::vector<double> seeds = seedsOf(drawSheet(sheet, SHEET_CELLS, {}));
        const std::vector<double> second = seedsOf(drawSheet(sheet, SHEET_CELLS, {}));
        seeds.insert(seeds.end(), second.begin(), second.end());
        EXPECT_EQ(seeds, expected);
        expectSameState(sheet, pressed);
    }
    // The comparison covered the plainness rule only if some draw was plain.
    EXPECT_GT(rejected, 0);
}

// Each cell is its seed's picture over the full window at the cell size,
// thresholded when asked.
TEST(CandidateSheet, CellsAreTheSeedsPictures) {
    for (const bool thresholded : {false, true}) {
        Mt19937 rng = after(0.0001);
        const std::vector<SheetCell> cells = drawSheet(rng, 3, {thresholded, false});
        ASSERT_EQ(cells.size(), 3u);
        for (const SheetCell& cell : cells) {
            Mt19937 other;
            Picture expected = engineRender(cell.seed, SHEET_CELL_SIZE, SHEET_CELL_SIZE, FULL_WINDOW, other);
            if (thresholded) thresholdPixels(expected);
            EXPECT_EQ(cell.picture.width, SHEET_CELL_SIZE);
            EXPECT_EQ(cell.picture.height, SHEET_CELL_SIZE);
            EXPECT_TRUE(cell.picture.rgb == expected.rgb) << cell.seed << " thresholded " << thresholded;
        }
    }
}

// Cells are told as they are ready, in order; stopping throws Cancelled and
// leaves the generator untouched.
TEST(CandidateSheet, ReportsCellsInOrderAndCancelLeavesGenerator) {
    Mt19937 rng = after(0.0001);
    std::vector<double> told;
    const std::vector<SheetCell> cells = drawSheet(rng, 4, {}, [&](int index, const SheetCell& cell) {
        EXPECT_EQ(index, static_cast<int>(told.size()));
        told.push_back(cell.seed);
        return true;
    });
    EXPECT_EQ(told, seedsOf(cells));

    Mt19937 cancelled = after(0.0001);
    int calls = 0;
    EXPECT_THROW(drawSheet(cancelled, 16, {}, [&](int, const SheetCell&) { return ++calls < 3; }), Cancelled);
    EXPECT_EQ(calls, 3);
    expectSameState(cancelled, after(0.0001));
    EXPECT_THROW(drawSheet(cancelled, 0, {}), std::invalid_argument);
}

// The early-stopping judgement agrees with judging the whole picture, and
// leaves the generator as a render does.
TEST(CandidateSheet, PlainSeedJudgementAgreesWithWholePicture) {
    // 2.0317 gives one flat colour; the others are drawn seeds.
    for (const double seed : {2.0317, 62.9, 31.9435, 0.0001, 12.5}) {
        SCOPED_TRACE(seed);
        Mt19937 a, b;
        const Picture whole = engineRender(seed, 800, 800, FULL_WINDOW, a);
        const bool plain = isPlainSeed(seed, b);
        EXPECT_EQ(plain, !encodedSizeExceeds(whole, 5000));
        EXPECT_EQ(plain, isPlainPicture(whole));
        expectSameState(a, b);
    }
    Mt19937 rng;
    EXPECT_TRUE(isPlainSeed(2.0317, rng));
    EXPECT_FALSE(isPlainSeed(62.9, rng));
}

TEST(CandidateSheet, MostlyOneColourByTheSixtyFourBins) {
    const auto picture = [](int pixels, int ofFirst, std::array<std::uint8_t, 3> first,
                            std::array<std::uint8_t, 3> other) {
        Picture p{pixels, 1, {}};
        for (int i = 0; i < pixels; ++i) {
            const auto& c = i < ofFirst ? first : other;
            p.rgb.insert(p.rgb.end(), c.begin(), c.end());
        }
        return p;
    };
    struct Case {
        const char* what;
        Picture p;
        bool mostly;
    };
    const Case cases[] = {
        {"one colour", picture(100, 100, {10, 200, 30}, {0, 0, 0}), true},
        {"86 of 100", picture(100, 86, {255, 255, 255}, {0, 0, 0}), true},
        {"85 of 100 is not above 85 %", picture(100, 85, {255, 255, 255}, {0, 0, 0}), false},
        {"half and half", picture(100, 50, {255, 0, 0}, {0, 0, 255}), false},
        {"two shades in one bin", picture(100, 50, {0, 64, 128}, {63, 127, 191}), true},
        {"neighbouring bins of blue", picture(100, 50, {0, 0, 63}, {0, 0, 64}), false},
        {"neighbouring bins of red", picture(100, 50, {191, 0, 0}, {192, 0, 0}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isMostlyOneColour(c.p), c.mostly) << c.what;
}

// The sharper sheet shows, in order, the seeds of the ordinary sheet whose
// cells are not mostly one colour, and stays a sheet of New Image's seeds.
TEST(CandidateSheet, SharperFilterPassesOverMostlyOneColour) {
    Mt19937 plainRng = after(0.0001);
    const std::vector<SheetCell> ordinary = drawSheet(plainRng, 40, {});
    std::vector<double> expected;
    for (const SheetCell& cell : ordinary)
        if (!isMostlyOneColour(cell.picture) && expected.size() < SHEET_CELLS) expected.push_back(cell.seed);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(SHEET_CELLS));
    // Some of the ordinary sheet's first cells are passed over, or the
    // comparison would not show the filter at work.
    EXPECT_NE(expected, seedsOf({ordinary.begin(), ordinary.begin() + SHEET_CELLS}));
    Mt19937 sharperRng = after(0.0001);
    const std::vector<SheetCell> sharper = drawSheet(sharperRng, SHEET_CELLS, {false, true});
    EXPECT_EQ(seedsOf(sharper), expected);
    for (const SheetCell& cell : sharper) EXPECT_FALSE(isMostlyOneColour(cell.picture)) << cell.seed;
    // Afterwards the generator is where New Image leaves it after the last seed shown.
    expectSameState(sharperRng, after(sharper.back().seed));
}

// The batched sheet, one candidate per core, gives exactly what drawing one
// candidate after another gives: seeds, pixels and the generator after.
TEST(CandidateSheet, BatchedEqualsOneByOne) {
    for (const double start : {0.0001, 62.9, 31.9435}) {
        for (const SheetOptions options : {SheetOptions{false, false}, SheetOptions{true, true}}) {
            SCOPED_TRACE(start);
            Mt19937 batched = after(start), plain = after(start);
            // An odd count, so that a batch is cut short.
            const std::vector<SheetCell> a = drawSheet(batched, 7, options);
            const std::vector<SheetCell> b = drawSheetOneByOne(plain, 7, options);
            ASSERT_EQ(seedsOf(a), seedsOf(b));
            for (std::size_t k = 0; k < a.size(); ++k) EXPECT_TRUE(a[k].picture.rgb == b[k].picture.rgb) << k;
            expectSameState(batched, plain);
        }
    }
}

// A sheet of given views (the breeding sheet's): every cell is the engine's
// picture of its view over its own window, thresholded when asked, told in
// order whichever thread finished first; a genome that names no tree
// leaves its cell empty with the reason, and the cells after it are drawn.
TEST(ViewSheet, CellsAreTheViewsPicturesInOrder) {
    const std::vector<SeedView> views{
        {62.9, {{3, 3}, {6, 6}}, "62.9~3"},
        {31.9435, FULL_WINDOW},
        {62.9, {{1, 2}, {4, 8}}, "(62.9~3*31.9435)~2"},
        {62.9, FULL_WINDOW, "62.9~0"},  // refused: children count from 1
        {62.9, FULL_WINDOW, "62.9~3~7"},
    };
    for (const bool thresholded : {false, true}) {
        SCOPED_TRACE(thresholded ? "thresholded" : "plain");
        std::vector<int> told;
        const std::vector<ViewCell> cells =
            drawViewSheet(views, {thresholded, false}, [&](int index, const ViewCell&) {
                told.push_back(index);
                return true;
            });
        EXPECT_EQ(told, (std::vector<int>{0, 1, 2, 3, 4}));
        ASSERT_EQ(cells.size(), views.size());
        for (std::size_t k = 0; k < views.size(); ++k) {
            SCOPED_TRACE(k);
            if (k == 3) {
                EXPECT_TRUE(cells[k].picture.rgb.empty());
                EXPECT_NE(cells[k].failure.find("62.9~0"), std::string::npos) << cells[k].failure;
                continue;
            }
            Mt19937 rng;
            Picture want = engineRender(views[k], SHEET_CELL_SIZE, SHEET_CELL_SIZE, rng);
            if (thresholded) thresholdPixels(want);
            EXPECT_EQ(cells[k].failure, "");
            EXPECT_EQ(cells[k].picture.width, SHEET_CELL_SIZE);
            EXPECT_TRUE(cells[k].picture.rgb == want.rgb);
        }
    }
    int calls = 0;
    EXPECT_THROW(drawViewSheet(views, {}, [&](int, const ViewCell&) { return ++calls < 2; }), Cancelled);
    EXPECT_EQ(calls, 2);
}
