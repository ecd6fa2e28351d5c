#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture& p = c.picture;
        const std::string path = dir / "p.png";
        const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
        ASSERT_TRUE(writePng(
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
