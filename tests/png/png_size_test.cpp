#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "libpng_encoder.hpp"
#include "engine.hpp"
#include "png_size.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "test_support.hpp"

using namespace image_util;

// New Image passes over pictures whose PNG file would be 5000 bytes or
// smaller. The judgement is made without the file; it must agree with the
// size of the file that the single-stream libpng encoder writes.
TEST(PngSize, AgreesWithTheWrittenFileAtEveryLimit) {
    test_support::TempDir dir;
    struct Case {
        const char* what;
        Picture picture;
        bool plain;  // the file is 5000 bytes or smaller
    };
    Mt19937 rng;
    std::vector<Case> cases;
    // 2.0317 is a seed whose whole picture is one flat colour.
    cases.push_back({"flat 800", engineRender(2.0317, 800, 800, FULL_WINDOW, rng), true});
    cases.push_back({"rich 800", engineRender(62.9, 800, 800, FULL_WINDOW, rng), false});
    cases.push_back({"rich 37x5", engineRender(62.9, 37, 5, {{3, 3}, {6, 6}}, rng), true});
    cases.push_back({"one pixel", Picture{1, 1, {1, 2, 3}}, true});
    // No filter on a single row or column; a small window in libpng's
    // stream for 16 KiB of rows or less; runs longer than such a window.
    cases.push_back({"one row", engineRender(62.9, 3000, 1, FULL_WINDOW, rng), true});
    cases.push_back({"one column", engineRender(62.9, 1, 3000, FULL_WINDOW, rng), true});
    cases.push_back({"rich 73x73", engineRender(62.9, 73, 73, FULL_WINDOW, rng), true});
    cases.push_back({"flat 40x40", Picture{40, 40, std::vector<std::uint8_t>(40 * 40 * 3, 200)}, true});
    // Near the limit: rich rows above a flat colour.
    Picture mixed = engineRender(2.0317, 400, 400, FULL_WINDOW, rng);
    const Picture rich = engineRender(62.9, 400, 9, FULL_WINDOW, rng);
    std::copy(rich.rgb.begin(), rich.rgb.end(), mixed.rgb.begin());
    cases.push_back({"nearly plain 400", mixed, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture& p = c.picture;
        const std::string path = dir / "p.png";
        const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
        ASSERT_TRUE(writePngWithLibpng(
            path, p.width, p.height,
            [&](int y, std::uint8_t* row) { std::copy_n(p.rgb.data() + stride * static_cast<std::size_t>(y), stride, row); },
            {}, defaultPngEncoding()));
        const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
        EXPECT_TRUE(encodedSizeExceeds(p, size - 1));
        EXPECT_FALSE(encodedSizeExceeds(p, size));
        EXPECT_FALSE(encodedSizeExceeds(p, size + 1));
        EXPECT_EQ(size <= 5000, c.plain) << size;
        EXPECT_EQ(encodedSizeExceeds(p, 5000), !c.plain);
    }
    EXPECT_THROW(encodedSizeExceeds(Picture{}, 5000), std::runtime_error);
}

// Judged from rows computed a band at a time, the answer is the same at
// every band height, and rows after the answer are never asked for.
TEST(PngSize, BandsGiveTheSameAnswerAndStopEarly) {
    Mt19937 rng;
    const Picture rich = engineRender(62.9, 800, 800, FULL_WINDOW, rng);
    const Picture flat = engineRender(2.0317, 800, 800, FULL_WINDOW, rng);
    for (const Picture* p : {&rich, &flat}) {
        const std::size_t stride = static_cast<std::size_t>(p->width) * 3;
        for (const int band : {1, 7, 16, 800, 1000}) {
            for (const std::size_t limit : {std::size_t{100}, std::size_t{5000}, std::size_t{400000}}) {
                int lastRow = 0;
                const bool exceeds = encodedSizeExceeds(
                    p->width, p->height,
                    [&](int y0, int y1, std::uint8_t* rgb) {
                        EXPECT_EQ(y0, lastRow);
                        lastRow = y1;
                        std::copy_n(p->rgb.data() + stride * static_cast<std::size_t>(y0),
                                    stride * static_cast<std::size_t>(y1 - y0), rgb);
                    },
                    band, limit);
                EXPECT_EQ(exceeds, encodedSizeExceeds(*p, limit)) << band << " " << limit;
                if (p == &rich && limit == 5000 && band <= 16) {
                    EXPECT_LT(lastRow, 400) << band;
                }
                if (!exceeds) {
                    EXPECT_EQ(lastRow, p->height);
                }
            }
        }
    }
    const auto failing = [](int, int, std::uint8_t*) { throw std::runtime_error("source failed"); };
    EXPECT_THROW(encodedSizeExceeds(10, 10, failing, 4, 5000), std::runtime_error);
    EXPECT_THROW(encodedSizeExceeds(0, 10, failing, 4, 5000), std::runtime_error);
    EXPECT_THROW(encodedSizeExceeds(10, 10, failing, 0, 5000), std::runtime_error);
}
