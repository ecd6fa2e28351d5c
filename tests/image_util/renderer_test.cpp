/*
 * Checks the path from a seed to an expression tree to picture bytes, against fixed values and by
 * comparing renders with each other. Several tests pass one generator through many renders, which
 * works only because a tree and its picture follow from the seed and not from the generator's
 * earlier state. The last tests cover the numeric helpers for sampling, division and quantising,
 * and a failed file write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "expr_tree.hpp"
#include "render.hpp"
#include "test_support.hpp"

using namespace image_util;

namespace {

// Rows are stored top to bottom with three bytes per pixel, so in an 800-wide picture row 89,
// column 88 starts at (89 * 800 + 88) * 3 = 213864. Nothing checks the range, so callers must stay
// inside the picture.
std::array<int, 3> pixel(const Picture& p, int row, int col) {
    const std::size_t i = (static_cast<std::size_t>(row) * p.width + col) * 3;
    return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

}  // namespace

TEST(Tree, SeedOneTenThousandth) {
    // Left unseeded on purpose of the check: growTree gets the seed itself, and the text must
    // depend on that alone.
    Mt19937 rng;
    const std::string expected =
        "mul(sub(x,add(sub(cos(sub(x,x)),sin(mul(x,cos(cos(x))))),add(div(div(y,add(c(0.426,0.877,0.412),y)),"
        "add(cos(cos(c(0.749,0.567,0.730))),add(add(div(x,c(0.261,0.394,0.418)),div(mul(c(0.446,0.247,0.331),"
        "c(0.224,0.975,0.900)),div(c(0.422,0.402,0.642),y))),y))),y))),sub(div(cos(y),c(0.353,0.370,0.989)),"
        "add(x,sin(sin(x)))))";
    EXPECT_EQ(printTree(growTree(0.0001, rng), "%.3f"), expected);
}

TEST(Tree, DepthRulesHoldOnManySeeds) {
    Mt19937 rng;
    for (int k = 1; k <= 3000; ++k) {
        const std::vector<Node> tree = growTree(k / 10000.0 + 1.0, rng);
        ASSERT_GT(info(tree[0].op).arity, 0) << "root is a leaf for seed " << k;
        for (const Node& node : tree) {
            const bool leaf = info(node.op).arity == 0;
            // Nodes above DEPTH_MIN must be operators and nodes at DEPTH_MAX must be leaves;
            // between the two, either kind is accepted.
            if (node.depth < DEPTH_MIN) {
                EXPECT_FALSE(leaf);
            }
            if (node.depth == DEPTH_MAX) {
                EXPECT_TRUE(leaf);
            }
            EXPECT_LE(node.depth, DEPTH_MAX);
        }
    }
}

TEST(Renderer, KnownPixels) {
    struct Case {
        double seed;
        int row, col;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {0.0001, 89, 88, {21, 27, 127}},   {0.0001, 165, 159, {144, 144, 140}},
        {0.0001, 262, 260, {122, 125, 103}}, {0.0001, 430, 540, {50, 57, 68}},
        {62.9, 0, 432, {23, 121, 94}},     {62.9, 205, 432, {21, 118, 88}},
        {62.9, 406, 439, {46, 175, 88}},   {62.9, 603, 684, {58, 175, 182}},
    };
    Mt19937 rng;
    // No case uses -1, so the first one always renders. Cases are grouped by seed, so the eight
    // checks need only two renders.
    double renderedSeed = -1;
    Picture picture;
    for (const Case& c : cases) {
        if (c.seed != renderedSeed) {
            picture = referenceRender(c.seed, 800, 800, FULL_WINDOW, rng);
            renderedSeed = c.seed;
        }
        EXPECT_EQ(pixel(picture, c.row, c.col), c.rgb) << "seed " << c.seed << " at " << c.row << "," << c.col;
    }
}

TEST(Renderer, SeedsDrawnAfterARender) {
    Mt19937 rng;
    rng.seedFromKey(12345);  // whatever came before must not matter
    referenceRender(0.0001, 40, 40, FULL_WINDOW, rng);
    EXPECT_EQ(drawNewSeed(rng), 62.9);
    EXPECT_EQ(drawNewSeed(rng), 31.9435);
    // The draw after a render depends on the rendered seed alone.
    referenceRender(62.9, 40, 40, FULL_WINDOW, rng);
    EXPECT_EQ(drawNewSeed(rng), 39.7182);
}

TEST(Renderer, SameFileWhateverWasDrawnBefore) {
    test_support::TempDir dir;
    const ZoomWindow window{{1, 2}, {4, 8}};
    ASSERT_TRUE(generative_img(62.9, dir / "a.png", 64, 48, window.first, window.second));
    // A thousand draws exceed the 624 words of Mt19937 state, so the second write starts from a
    // regenerated state.
    for (int i = 0; i < 1000; ++i) sharedGenerator().next32();
    ASSERT_TRUE(generative_img(62.9, dir / "b.png", 64, 48, window.first, window.second));
    const std::string a = test_support::readFile(dir / "a.png");
    // Without this, two empty files would compare equal and pass.
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, test_support::readFile(dir / "b.png"));
}

TEST(Renderer, TwoSamplingsOfOnePicture) {
    // At 2n - 1 pixels every other sample is exactly a sample of the n-pixel
    // render: the step halves exactly in binary.
    Mt19937 rng;
    for (double seed : {0.0001, 62.9, 31.9435, 12.5}) {
        const Picture small = referenceRender(seed, 100, 100, FULL_WINDOW, rng);
        // Over 0 to 9 the steps are 9/99 and 9/198, so index 99 in the small picture matches index
        // 198 here.
        const Picture large = referenceRender(seed, 199, 199, FULL_WINDOW, rng);
        for (int r = 0; r < 100; ++r)
            for (int c = 0; c < 100; ++c)
                ASSERT_EQ(pixel(small, r, c), pixel(large, 2 * r, 2 * c)) << seed << " at " << r << "," << c;
    }
    // Any two sizes share the four corner samples.
    const Picture a = referenceRender(0.0001, 80, 80, FULL_WINDOW, rng);
    const Picture b = referenceRender(0.0001, 192, 192, FULL_WINDOW, rng);
    EXPECT_EQ(pixel(a, 0, 0), pixel(b, 0, 0));
    // The last indices are 79 and 191, which share no factor, so samples between the ends fall at
    // different positions.
    EXPECT_EQ(pixel(a, 0, 79), pixel(b, 0, 191));
    EXPECT_EQ(pixel(a, 79, 0), pixel(b, 191, 0));
    EXPECT_EQ(pixel(a, 79, 79), pixel(b, 191, 191));
}

TEST(Renderer, EqualCornersGiveOneFlatColour) {
    Mt19937 rng;
    const Picture p = referenceRender(0.0001, 20, 20, ZoomWindow{{4.5, 2}, {4.5, 2}}, rng);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) ASSERT_EQ(pixel(p, r, c), pixel(p, 0, 0));
}

TEST(Renderer, OddSizesAndOrientation) {
    Mt19937 rng;
    const Picture tiny = referenceRender(0.0001, 1, 1, FULL_WINDOW, rng);
    ASSERT_EQ(tiny.rgb.size(), 3u);
    // A single sample is the first corner.
    const Picture corner = referenceRender(0.0001, 800, 800, FULL_WINDOW, rng);
    EXPECT_EQ(pixel(tiny, 0, 0), pixel(corner, 0, 0));
    // 7 wide, 5 high: the window's rows run down, its columns across.
    const Picture wide = referenceRender(0.0001, 7, 5, FULL_WINDOW, rng);
    ASSERT_EQ(wide.rgb.size(), 7u * 5u * 3u);
    EXPECT_EQ(pixel(wide, 4, 6), pixel(corner, 799, 799));
    // This corner and the next differ in only one coordinate from the first, so they would expose
    // swapped rows and columns.
    EXPECT_EQ(pixel(wide, 0, 6), pixel(corner, 0, 799));
    EXPECT_EQ(pixel(wide, 4, 0), pixel(corner, 799, 0));
}

TEST(Renderer, SamplesIncludeBothEnds) {
    const std::vector<double> s = samples(0, 9, 800);
    EXPECT_EQ(s.front(), 0.0);
    // The comparison is exact, so rounding built up over 799 steps may not shift the last sample
    // off 9.
    EXPECT_EQ(s.back(), 9.0);
    EXPECT_EQ(s[1], 9.0 / 799.0);
    EXPECT_EQ(samples(3, 6, 1), std::vector<double>{3.0});
}

TEST(Renderer, SafeDivideTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b, expected;
    };
    // Zero, negative and very small divisors give 1000: 1 / 0.0005 would otherwise be 2000. The
    // 0.001 case gives 1000 by plain division too, so it does not show which side of the limit it
    // falls on.
    const Case cases[] = {{1, 0, 1000}, {1, -5, 1000}, {1, 0.0005, 1000}, {3, 2, 1.5}, {1, 0.001, 1000}, {-2, 4, -0.5}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(safeDivide(c.a, c.b), c.expected) << c.a << "/" << c.b;
    // A NaN divisor must come through as NaN and not turn into the 1000 fallback.
    EXPECT_TRUE(std::isnan(safeDivide(1, nan)));
}

TEST(Renderer, QuantiseTable) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int expected;
    };
    // Values are clamped to 0..1, scaled by 255 and rounded with ties to even: 0.5 becomes 127.5
    // and then 128, while 2.5 / 255 becomes 2.
    const Case cases[] = {{0.5, 128},       {-0.2, 0},        {1.7, 255},   {0, 0},      {1, 255},
                          {-inf, 0},        {inf, 255},       {0.5 / 255, 0}, {1.5 / 255, 2}, {2.5 / 255, 2},
                          {0.2, 51},        {127.5 / 255, 128}};
    for (const Case& c : cases) EXPECT_EQ(quantise(c.value), c.expected) << c.value;
    // NaN needs a defined result of its own, since converting it to an integer is undefined
    // behaviour in C++.
    EXPECT_EQ(quantise(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Renderer, MissingFolderLeavesNoFileAndSaysSo) {
    test_support::TempDir dir;
    const std::string path = dir / "missing/x.png";
    // The parent folder is never created here, so the failure has to show in the return value.
    EXPECT_FALSE(generative_img(0.0001, path, 16, 16, {0, 0}, {9, 9}));
    EXPECT_FALSE(std::filesystem::exists(path));
}
