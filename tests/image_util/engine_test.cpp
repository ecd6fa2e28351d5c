/*
 * Holds the picture engine to a reference renderer and to hand-worked answers, so a faster way of
 * computing a picture cannot quietly change it. Seeds drawn in sequence, or small trees written
 * out by hand, become a compiled program whose bytes, extents and memory needs are then compared.
 * Trees are flat vectors in pre-order, so an operator's arguments are simply the nodes after it.
 * Runs with the C library's trigonometry must match exactly, while SLEEF runs get a small
 * tolerance. The last test checks those trigonometric functions on their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_trig.hpp"
#include "engine.hpp"
#include "expr_tree.hpp"
#include "render.hpp"
#include "subdivide.hpp"
#include "worker_pool.hpp"

using namespace image_util;

namespace {

// The window after `times` zooms into the centre cell of the nine-way
// subdivision.
ZoomWindow zoomedIntoCentre(int times) {
    ZoomWindow w = FULL_WINDOW;
    for (int i = 0; i < times; ++i) w = make9Grid(w.first, w.second)[4];
    return w;
}

// Seeds as New Image draws them: 0.0001, then each next one drawn right
// after rendering the previous.
std::vector<double> drawnSeeds(int count) {
    std::vector<double> seeds{0.0001};
    Mt19937 rng;
    while (static_cast<int>(seeds.size()) < count) {
        // The tree is thrown away; the call matters for moving the generator to where the next
        // seed has to be drawn from.
        growTree(seeds.back(), rng);
        seeds.push_back(drawNewSeed(rng));
    }
    return seeds;
}

struct Comparison {
    long offByOne = 0;
    long worse = 0;
};

// Counts differing channel bytes by size of difference. The size checks don't stop the test, and
// unequal buffers return zero counts, so the failure recorded here is what reveals them.
Comparison compare(const Picture& expected, const Picture& actual) {
    Comparison c;
    EXPECT_EQ(expected.width, actual.width);
    EXPECT_EQ(expected.height, actual.height);
    if (expected.rgb.size() != actual.rgb.size()) {
        ADD_FAILURE() << "sizes differ";
        return c;
    }
    for (std::size_t i = 0; i < expected.rgb.size(); ++i) {
        // Bytes are promoted to int before subtracting, so 3 - 5 gives -2 and a distance of 2
        // rather than wrapping.
        const int d = std::abs(expected.rgb[i] - actual.rgb[i]);
        if (d == 1) ++c.offByOne;
        if (d > 1) ++c.worse;
    }
    return c;
}

Schedule plainSchedule(int threads = 1) { return {threads, false}; }
Schedule fastSchedule(int threads = 0) { return {threads, true}; }

Node leaf(Op op) { return {op, 2, {}}; }
Node color(double r, double g, double b) { return {Op::RandColor, 2, {r, g, b}}; }
// Holds the operator alone; its arguments are whatever subtrees follow it in the vector, two for
// Sub and one for Sin.
Node inner(Op op) { return {op, 1, {}}; }

}  // namespace

TEST(Engine, MatchesReferenceOverSeedsSizesAndWindows) {
    struct Case {
        const char* name;
        int dX, dY;
        ZoomWindow window;
        int seeds;  // how many of the drawn seeds
    };
    const Case cases[] = {
        {"one pixel", 1, 1, FULL_WINDOW, 12},
        {"7 wide, 5 high", 7, 5, FULL_WINDOW, 12},
        {"a tile and one more", TILE_PIXELS + 1, 3, FULL_WINDOW, 12},
        {"tall, across tiles", 2 * TILE_PIXELS + 37, 9, zoomedIntoCentre(2), 12},
        {"one column", 1, 40, FULL_WINDOW, 12},
        {"five zooms into the centre", 61, 47, zoomedIntoCentre(5), 12},
        {"off-centre window", 90, 70, ZoomWindow{{1, 2}, {4, 8}}, 12},
        {"upside-down window", 33, 31, ZoomWindow{{9, 9}, {0.5, 3}}, 12},
        {"equal corners", 23, 19, ZoomWindow{{4.5, 2}, {4.5, 2}}, 12},
        {"800 pixels", 800, 800, FULL_WINDOW, 2},
    };
    std::vector<double> seeds = drawnSeeds(12);
    seeds.push_back(62.9);  // also among the drawn ones; kept in case the draws change
    Mt19937 rng;
    long channels = 0, offByOne = 0;
    for (const Case& c : cases) {
        for (int k = 0; k < c.seeds; ++k) {
            const double seed = seeds[static_cast<std::size_t>(k)];
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            // One generator can serve all these renders because a render leaves it in a state set
            // by the picture's seed, not by earlier use.
            const Picture reference = referenceRender(seed, c.dX, c.dY, c.window, rng);
            // With the C library's sine and cosine every byte is the reference's.
            const Comparison plain = compare(reference, engineRender(seed, c.dX, c.dY, c.window, rng, plainSchedule()));
            EXPECT_EQ(plain.offByOne + plain.worse, 0);
            // With SLEEF's, a last-bit difference can move a channel by one.
            const Comparison fast = compare(reference, engineRender(seed, c.dX, c.dY, c.window, rng, fastSchedule()));
            EXPECT_EQ(fast.worse, 0);
            channels += static_cast<long>(reference.rgb.size());
            offByOne += fast.offByOne;
        }
    }
    // The allowance is one channel in 10,000, taken over all cases together since a one-pixel
    // picture has just three channels. The two 800-pixel pictures add 3,840,000 channels, which
    // allow 384 differences. Multiplying avoids the rounding of an integer division.
    EXPECT_LE(offByOne * 10000, channels) << offByOne << " of " << channels << " channels off by one";
}

// The one-thread picture is the baseline, with the same trigonometry throughout, so a difference
// can come only from how work is shared out. The 97 rows divide evenly among neither 2 nor 7
// threads.
TEST(Engine, SameBytesWhateverTheThreadCount) {
    const int hardware = workerThreads();
    Mt19937 rng;
    for (double seed : drawnSeeds(6)) {
        for (const ZoomWindow& window : {FULL_WINDOW, zoomedIntoCentre(3)}) {
            const Picture one = engineRender(seed, 301, 97, window, rng, fastSchedule(1));
            for (int threads : {2, hardware, 7}) {
                const Picture many = engineRender(seed, 301, 97, window, rng, fastSchedule(threads));
                EXPECT_EQ(one.rgb, many.rgb) << "seed " << seed << ", " << threads << " threads";
            }
        }
    }
}

// The generators start from different keys, so they can agree afterwards only if rendering sets
// their state from the picture's seed. The next seed drawn depends on that state.
TEST(Engine, LeavesTheGeneratorAsTheReferenceDoes) {
    for (double seed : {0.0001, 62.9, 31.9435}) {
        Mt19937 a, b;
        a.seedFromKey(1);
        b.seedFromKey(2);
        referenceRender(seed, 20, 10, FULL_WINDOW, a);
        engineRender(seed, 20, 10, FULL_WINDOW, b);
        // The Mersenne Twister keeps 624 words of state, so 700 draws go past a complete
        // regeneration and compare all of it.
        for (int i = 0; i < 700; ++i) ASSERT_EQ(a.next32(), b.next32()) << "seed " << seed << ", draw " << i;
        EXPECT_EQ(drawNewSeed(a), drawNewSeed(b));
    }
    // And after seed 0.0001 the next seed drawn is 62.9, from either.
    Mt19937 a, b;
    referenceRender(0.0001, 16, 16, FULL_WINDOW, a);
    engineRender(0.0001, 16, 16, FULL_WINDOW, b);
    EXPECT_EQ(drawNewSeed(a), 62.9);
    EXPECT_EQ(drawNewSeed(b), 62.9);
}

TEST(Engine, HandBuiltTreeBroadcastsRowsColumnsAndChannels) {
    // mul(sub(x, sin(y)), c(0.3, 0.5, 0.9)): the one-channel full argument
    // shares its tile slot with the three-channel result.
    const Node c = color(0.3, 0.5, 0.9);
    const std::vector<Node> colorLast = {inner(Op::Mul), inner(Op::Sub), leaf(Op::XVar), inner(Op::Sin),
                                         leaf(Op::YVar), c};
    // The same product with its factors swapped, so slot sharing is tried with the one-channel
    // argument in either position.
    const std::vector<Node> colorFirst = {inner(Op::Mul), c, inner(Op::Sub), leaf(Op::XVar), inner(Op::Sin),
                                          leaf(Op::YVar)};
    const ZoomWindow window{{-1, 0.25}, {2, 0.75}};
    const int dX = 5, dY = 4;
    // A window corner holds the row coordinate first: x runs over the second members, 0.25 to
    // 0.75, and y over the first, -1 to 2.
    const std::vector<double> xs = samples(0.25, 0.75, dX), ys = samples(-1, 2, dY);
    for (const std::vector<Node>* tree : {&colorLast, &colorFirst}) {
        // The C library's sine is needed here, because the expected values use std::sin and are
        // compared exactly.
        const Program program(*tree, dX, dY, window, plainSchedule());
        std::vector<std::uint8_t> rgb(dX * dY * 3);
        program.render(0, dY, rgb.data());
        for (int r = 0; r < dY; ++r)
            for (int col = 0; col < dX; ++col)
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = xs[col] - std::sin(ys[r]);
                    const double expected = tree == &colorLast ? v * c.color[ch] : c.color[ch] * v;
                    // Pixels are stored row by row with three bytes each: row 1, column 2, channel
                    // 1 is byte (1 * 5 + 2) * 3 + 1 = 22.
                    EXPECT_EQ(rgb[(r * dX + col) * 3 + ch], quantise(expected)) << r << "," << col << "," << ch;
                }
    }
}

TEST(Engine, ExtentsFollowTheLeaves) {
    // div(cos(x), sub(y, c)), with its extents in pre-order.
    const std::vector<Node> tree = {inner(Op::SafeDivide), inner(Op::Cos), leaf(Op::XVar),
                                    inner(Op::Sub),        leaf(Op::YVar), color(0.1, 0.2, 0.3)};
    // An operator covers what its arguments cover together: cos(x) stays Columns, y with a
    // constant stays Rows, and dividing Columns by Rows needs Full. A colour is Constant despite
    // its three channels.
    const std::vector<Extent> expected = {Extent::Full, Extent::Columns, Extent::Columns,
                                          Extent::Rows, Extent::Rows,    Extent::Constant};
    EXPECT_EQ(nodeExtents(tree), expected);
    // Only the root is computed per tile.
    const Program program(tree, 30, 20, FULL_WINDOW);
    EXPECT_EQ(program.tileInstructions(), 1u);
    EXPECT_EQ(program.tileSlots(), 1);
}

TEST(Engine, HugePicturesNeedOnlySmallValues) {
    // The program for a 16384-pixel square holds no full-size doubles: its
    // small values are rows and columns, its tiles a few per thread.
    const double seed = 0.0001;
    Mt19937 rng;
    const std::vector<Node> tree = growTree(seed, rng);
    // Only builds the program; no pixels are rendered, so the size costs little.
    const Program program(tree, 16384, 16384, FULL_WINDOW);
    // Allows each node one line of 16384 three-channel doubles, 393,216 bytes.
    EXPECT_LE(program.smallValueBytes(), tree.size() * 16384 * 3 * sizeof(double));
    // The limit is 33,554,432 bytes, a 64th of what a single one-channel array of doubles would
    // take at this size.
    EXPECT_LT(program.smallValueBytes(), 16384u * 16384u / 8);
    EXPECT_GE(program.tileSlots(), 1);
    // Slots are bounded by the depth of the tree, not by its number of nodes.
    EXPECT_LE(program.tileSlots(), DEPTH_MAX + 1);
}

TEST(Engine, RejectsMalformedTreesAndSizes) {
    const std::vector<Node> good = {inner(Op::Add), leaf(Op::XVar), leaf(Op::YVar)};
    std::vector<Node> missingArgument = {inner(Op::Add), leaf(Op::XVar)};
    std::vector<Node> extraNode = good;
    // Add is already complete with x and y, so this leaf belongs to no operator.
    extraNode.push_back(leaf(Op::YVar));
    std::vector<Node> badOperator = good;
    badOperator[1].op = static_cast<Op>(42);
    for (const std::vector<Node>* tree : {&missingArgument, &extraNode, &badOperator}) {
        EXPECT_THROW(Program(*tree, 4, 4, FULL_WINDOW), std::invalid_argument);
    }
    EXPECT_THROW(Program({}, 4, 4, FULL_WINDOW), std::invalid_argument);
    EXPECT_THROW(Program(good, 0, 4, FULL_WINDOW), std::invalid_argument);
    EXPECT_THROW(Program(good, 4, -1, FULL_WINDOW), std::invalid_argument);
    // The same tree is accepted at the smallest size, so the two throws before it are due to the
    // sizes.
    EXPECT_NO_THROW(Program(good, 1, 1, FULL_WINDOW));
}

TEST(ArrayTrig, VectorSineAndCosineAgreeWithTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // In range, at the edge, beyond it (SLEEF returns anything in [-1, 1]
    // there) and not finite; odd lengths exercise the partial last vector.
    const std::vector<double> values = {0.0,  -0.0,     1e-310, 0.5,   -3.0,     1e5,   123456789.123, 1e22,
                                        1e299, -1e299,  1e300,  -2e305, 1.7e308, inf,   -inf,          nan,
                                        2.5,  1e-300,   -7e290};
    // Distance in units of the gap between |b| and the next double above it. The equality test
    // comes first so that 0.0 and -0.0 count as no distance.
    const auto ulpsApart = [inf](double a, double b) {
        if (a == b) return 0.0;
        return std::fabs(a - b) / (std::nextafter(std::fabs(b), inf) - std::fabs(b));
    };
    // Running every prefix puts each value at the end of an array once, and mixes ordinary values
    // with infinities and NaN in the longer ones.
    for (std::size_t n = 1; n <= values.size(); ++n) {
        std::vector<double> s(n), c(values.begin(), values.begin() + static_cast<long>(n));
        vectorTrig().sin(values.data(), s.data(), n);
        vectorTrig().cos(c.data(), c.data(), n);  // in place
        for (std::size_t i = 0; i < n; ++i) {
            const double x = values[i];
            SCOPED_TRACE("x = " + std::to_string(x) + ", length " + std::to_string(n));
            // Written as a negation because comparisons with NaN are false; a plain "greater than"
            // would send NaN to the tolerance branch.
            if (!(std::fabs(x) <= SLEEF_TRIG_RANGE)) {
                // Handed to the C library: the same bits, NaN included.
                EXPECT_EQ(std::isnan(s[i]), std::isnan(std::sin(x)));
                EXPECT_EQ(std::isnan(c[i]), std::isnan(std::cos(x)));
                // NaN never equals itself, so values are compared only when there is a number.
                // Checking the sine is enough, as sine and cosine are NaN for the same inputs.
                if (!std::isnan(s[i])) {
                    EXPECT_EQ(s[i], std::sin(x));
                    EXPECT_EQ(c[i], std::cos(x));
                }
            } else {
                EXPECT_LE(ulpsApart(s[i], std::sin(x)), 1.0);
                EXPECT_LE(ulpsApart(c[i], std::cos(x)), 1.0);
            }
        }
    }
    // The plain functions are the C library's.
    double out = 0;
    scalarTrig().sin(&values[6], &out, 1);
    EXPECT_EQ(out, std::sin(values[6]));
}
