// Supersampled bands against the plain renderer at N times the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "block_mean.hpp"
#include "render.hpp"
#include "supersample.hpp"

using namespace image_util;

namespace {

// The picture from `viewBands`, asked for in bands of `bandRows` rows.
Picture fromBands(const BandSource& bands, int size, int bandRows) {
    Picture p{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 3)};
    for (int y = 0; y < size; y += bandRows)
        bands(y, std::min(size, y + bandRows), p.rgb.data() + static_cast<std::size_t>(y) * size * 3);
    return p;
}

}  // namespace

TEST(Supersample, EqualsTheBlockMeanOfThePlainRenderAtNTimesTheSize) {
    struct Case {
        double seed;
        ZoomWindow window;
        int size, n;
        bool thresholded;
        int bandRows;          // rows asked for at a time
        std::size_t bandBytes;  // 1: one output row's N source rows at a time
    };
    const ZoomWindow centre{{3, 3}, {6, 6}};
    const Case cases[] = {
        {62.9, FULL_WINDOW, 17, 3, false, 64, SUPERSAMPLE_BAND_BYTES},
        {62.9, FULL_WINDOW, 17, 3, true, 64, SUPERSAMPLE_BAND_BYTES},
        {0.0001, centre, 13, 2, false, 5, 1},       // bands and chunks that do not divide the size
        {31.9435, {{-2, 7.5}, {40, -3}}, 9, 8, false, 4, 1},
        {31.9435, centre, 11, 5, true, 3, 2000},    // a few rows per chunk
        {62.9, centre, 20, 1, true, 7, 1},          // N = 1 is the plain picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " size " << c.size << " N " << c.n
                                          << (c.thresholded ? " thresholded" : ""));
        Mt19937 rng;
        Picture expected = test_support::blockMean(engineRender(c.seed, c.size * c.n, c.size * c.n, c.window, rng), c.n);
        if (c.thresholded) thresholdPixels(expected);
        const BandSource bands = viewBands({c.seed, c.window}, c.size, {c.thresholded, c.n}, rng, c.bandBytes);
        EXPECT_EQ(fromBands(bands, c.size, c.bandRows).rgb, expected.rgb);
        // The parallel writer's rows: the same pixels, asked for from two
        // threads at once, bottom band first.
        const ParallelRows rows = viewRows({c.seed, c.window}, c.size, {c.thresholded, c.n}, rng);
        Picture parallel{c.size, c.size, std::vector<std::uint8_t>(expected.rgb.size())};
        const int half = c.size / 2;
        const std::size_t stride = static_cast<std::size_t>(c.size) * 3;
        std::thread other([&] { rows(half, c.size, parallel.rgb.data() + stride * half); });
        rows(0, half, parallel.rgb.data());
        other.join();
        EXPECT_EQ(parallel.rgb, expected.rgb);
    }
}

TEST(Supersample, RefusesSizesAndFactorsOutOfRange) {
    Mt19937 rng;
    for (const auto& [size, n] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{4, 9}, std::pair{-3, 1}})
        EXPECT_THROW(viewBands({62.9, FULL_WINDOW}, size, {false, n}, rng), std::invalid_argument) << size << " " << n;
    for (const auto& [size, n] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{4, 9}, std::pair{-3, 1}})
        EXPECT_THROW(viewRows({62.9, FULL_WINDOW}, size, {false, n}, rng), std::invalid_argument) << size << " " << n;
    const BandSource bands = viewBands({62.9, FULL_WINDOW}, 4, {false, 2}, rng);
    std::vector<std::uint8_t> row(4 * 3 * 2);
    EXPECT_THROW(bands(3, 5, row.data()), std::invalid_argument);
    EXPECT_THROW(viewRows({62.9, FULL_WINDOW}, 4, {false, 2}, rng)(3, 5, row.data()), std::invalid_argument);
}
