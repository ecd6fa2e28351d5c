// Writing PNGs from bands of rows: progress, cancelling and failing sources.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_reader.hpp"
#include "png_file.hpp"
#include "render.hpp"
#include "test_support.hpp"

using namespace image_util;

namespace {

// Row y, column x has the colour (x, y, x + y) modulo 256.
void gradient(int width, int y0, int y1, std::uint8_t* rgb) {
    // The buffer starts at row y0 while the colours follow the absolute y, so bands filled one by
    // one equal a single call from 0 to the height.
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < width; ++x, rgb += 3) {
            rgb[0] = static_cast<std::uint8_t>(x);
            rgb[1] = static_cast<std::uint8_t>(y);
            rgb[2] = static_cast<std::uint8_t>(x + y);
        }
}

}  // namespace

TEST(PngBands, WritesEveryRowAndTellsItsProgress) {
    test_support::TempDir dir;
    // Three full bands and a last one of 5 rows, so that a short final band is covered too.
    const int width = 7, height = 3 * PNG_BAND_ROWS + 5;
    std::vector<long long> told;
    writePngBands(
        dir / "g.png", width, height, [&](int y0, int y1, std::uint8_t* rgb) { gradient(width, y0, y1, rgb); },
        {{"View", "1.0"}}, [&](long long done, long long total) {
            EXPECT_EQ(total, height);
            told.push_back(done);
            return true;
        });
    // The counts are running totals of rows, one after each band; the last is the height, not 4 *
    // PNG_BAND_ROWS.
    EXPECT_EQ(told, (std::vector<long long>{PNG_BAND_ROWS, 2 * PNG_BAND_ROWS, 3 * PNG_BAND_ROWS, height}));
    const Picture p = readPng(dir / "g.png");
    std::vector<std::uint8_t> want(static_cast<std::size_t>(width) * height * 3);
    gradient(width, 0, height, want.data());
    EXPECT_EQ(p.rgb, want);
}

TEST(PngBands, CancelOrAFailingSourceStopsAtOnceAndLeavesNoFile) {
    test_support::TempDir dir;
    const int width = 5, height = 100 * PNG_BAND_ROWS;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "failing source");
        const std::string path = dir / "x.png";
        // With a file already at the path, the check at the end shows that it is removed, not
        // merely that none was created.
        test_support::writeFile(path, "earlier");
        int bands = 0;
        const auto source = [&](int y0, int y1, std::uint8_t* rgb) {
            // Thrown before the count goes up: the third call fails and leaves bands at 2, the
            // same count as in the cancel run.
            if (!cancel && bands == 2) throw std::runtime_error("source broke");
            ++bands;
            gradient(width, y0, y1, rgb);
        };
        // Refuses once two bands are in, so progress must be told before the next band is fetched;
        // a writer that read ahead would leave bands at 3.
        const auto progress = [&](long long, long long) { return !(cancel && bands == 2); };
        if (cancel)
            EXPECT_THROW(writePngBands(path, width, height, source, {}, progress), Cancelled);
        else
            EXPECT_THROW(writePngBands(path, width, height, source, {}, progress), std::runtime_error);
        EXPECT_EQ(bands, 2) << "asked for more bands after it should have stopped";
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(PngBands, AFailedWriteNamesTheSystemsReason) {
    test_support::TempDir dir;
    // The folder is never created, so opening the file fails with ENOENT.
    const std::string path = dir / "missing/x.png";
    try {
        writePngBands(path, 2, 2, [](int y0, int y1, std::uint8_t* rgb) { gradient(2, y0, y1, rgb); }, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The whole message is compared, so a change to its wording or to the path's place in it
        // fails here.
        EXPECT_EQ(std::string(e.what()), path + ": cannot write the picture (No such file or directory)");
    }
}
