/*
 * Checks the threshold and line-grid filters, both as they rewrite PNG files and as they work on a
 * picture in memory. Tests write known or engine-rendered pixels to a PNG, run a filter that
 * replaces the file's content, then read the result back, mostly through Qt so that a codec fault
 * cannot hide itself. The fixture gives each test its own working directory, which the relative
 * picture paths depend on. The last test ties the two routes together by requiring equal pixels
 * from both.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.hpp"
#include "file_filters.hpp"
#include "png_reader.hpp"
#include "filters.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "test_support.hpp"

using namespace quorvane;

namespace {

// Reads a PNG as RGB888 through Qt, independently of the filters' codec.
QImage readRgb(const std::string& path) { return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888); }

// The ASSERT needs a function returning void, and its failure leaves only this helper: the calling
// test runs on.
void writeRgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
    ASSERT_TRUE(image_util::writePng(path, width, height, rgb.data()));
}

class Filters : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Declared after dir because it is built from dir's path; it is also destroyed first, before
    // the directory object.
    test_support::WorkingDir cwd{dir.path()};
    void SetUp() override { std::filesystem::create_directory("temp_images"); }
};

}  // namespace

TEST_F(Filters, ThresholdValues) {
    // One pixel per row of the table, each channel a different value.
    const std::vector<std::uint8_t> before = {0, 127, 128, 255, 1, 200, 129, 126, 64};
    // The cut lies between 127 and 128: the first pixel (0, 127, 128) becomes (0, 0, 255).
    const std::vector<std::uint8_t> after = {0, 0, 255, 255, 0, 255, 255, 0, 0};
    writeRgb("t.png", 3, 1, before);
    threshold("t.png");
    const QImage image = readRgb("t.png");
    ASSERT_EQ(image.width(), 3);
    // Indexing the raw bytes straight through works because the image has a single row: any
    // padding Qt adds to a scan line comes after these 9 bytes.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(image.constBits()[i], after[static_cast<std::size_t>(i)]) << i;
    // Red stays red: the channel order is kept.
    writeRgb("red.png", 1, 1, {250, 10, 10});
    threshold("red.png");
    EXPECT_EQ(readRgb("red.png").pixel(0, 0), qRgb(255, 0, 0));
}

TEST_F(Filters, ThresholdIsIdempotentAndLeavesEightColours) {
    image_util::Mt19937 rng;
    const image_util::Picture p = image_util::engineRender(0.0001, 120, 120, image_util::FULL_WINDOW, rng);
    writeRgb("p.png", 120, 120, p.rgb);
    threshold("p.png");
    const QImage once = readRgb("p.png");
    threshold("p.png");
    EXPECT_EQ(readRgb("p.png"), once);
    std::set<QRgb> colours;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb c = once.pixel(x, y);
            for (int v : {qRed(c), qGreen(c), qBlue(c)}) ASSERT_TRUE(v == 0 || v == 255);
            colours.insert(c);
        }
    // A picture of one flat colour would pass the checks above without showing much, so at least
    // two colours must remain.
    EXPECT_GE(colours.size(), 2u);
}

TEST_F(Filters, GridLinesOnAThresholdedPicture) {
    image_util::Mt19937 rng;
    const image_util::Picture p = image_util::engineRender(62.9, 800, 800, image_util::FULL_WINDOW, rng);
    writeRgb(SCRATCH_IMAGE, 800, 800, p.rgb);
    threshold(SCRATCH_IMAGE);
    // Read before the grid is drawn, since drawLineGrid overwrites the same file.
    const QImage plain = readRgb(SCRATCH_IMAGE);
    drawLineGrid();
    const QImage grid = readRgb(SCRATCH_IMAGE);
    ASSERT_EQ(grid.size(), QSize(800, 800));
    // The lines are one pixel wide, at 800 / 3 = 266 and 2 * 800 / 3 = 533 in whole numbers;
    // doubling 266 would give 532 and miss the second.
    const auto onLine = [](int v) { return v == 266 || v == 533; };
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x) {
            const QRgb expected = onLine(x) || onLine(y) ? qRgb(255, 255, 255) : plain.pixel(x, y);
            ASSERT_EQ(grid.pixel(x, y), expected) << x << "," << y;
        }
}

TEST_F(Filters, ErrorsNameTheFile) {
    const auto errorOf = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        // Without an exception the text is empty, so the searches below find no file name and the
        // expectations fail.
        return "";
    };
    EXPECT_NE(errorOf([] { threshold("missing.png"); }).find("missing.png"), std::string::npos);
    test_support::writeFile("junk.png", "not a picture at all");
    EXPECT_NE(errorOf([] { threshold("junk.png"); }).find("junk.png"), std::string::npos);
    // Must run before the garbage is written: here the scratch image does not exist yet.
    EXPECT_NE(errorOf([] { drawLineGrid(); }).find(SCRATCH_IMAGE), std::string::npos);
    test_support::writeFile(SCRATCH_IMAGE, "garbage");
    EXPECT_NE(errorOf([] { drawLineGrid(); }).find(SCRATCH_IMAGE), std::string::npos);
}

// New Image and the zooms filter the picture in memory and write the
// scratch image once; its pixels must be those the file filters give.
TEST_F(Filters, InMemoryFiltersGiveTheFileFiltersPixels) {
    struct Case {
        double seed;
        image_util::ZoomWindow window;
        bool thresholded, grid;
    };
    const Case cases[] = {
        {62.9, image_util::FULL_WINDOW, false, true},
        {62.9, image_util::FULL_WINDOW, true, true},
        {0.0001, {{3, 3}, {6, 6}}, true, false},
        {31.2284, {{4, 4}, {5, 5}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        image_util::Mt19937 rng;
        image_util::Picture picture = image_util::engineRender(c.seed, 800, 800, c.window, rng);
        writeRgb(SCRATCH_IMAGE, 800, 800, picture.rgb);
        if (c.thresholded) threshold(SCRATCH_IMAGE);
        if (c.grid) drawLineGrid();
        const image_util::Picture fromFiles = image_util::readPng(SCRATCH_IMAGE);
        // Until here the picture is as rendered, so both routes start from the same pixels.
        if (c.thresholded) thresholdInMemory(picture);
        if (c.grid) drawLineGridInMemory(picture);
        ASSERT_EQ(picture.width, fromFiles.width);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 1,920,000 byte values.
        EXPECT_TRUE(picture.rgb == fromFiles.rgb);
    }
}
