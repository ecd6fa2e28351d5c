// Pictures of any width and height, and their print resolution: the
// widening rule, the size texts, and the command-line renderer's files.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "block_mean.hpp"
#include "number_text.hpp"
#include "picture_shape.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "view_texts.hpp"

using namespace image_util;
using test_support::readPixels;
using test_support::runTool;
using test_support::ToolRun;

namespace {

// The widened window, written out here from the README's rule rather than
// taken from the program.
ZoomWindow widenedByHand(const ZoomWindow& w, int width, int height) {
    // A square picture must come back bit for bit, so it skips the arithmetic, which could round.
    // A one-pixel side has to skip it too: with height 1 the divisor below would be 2 * (1 - 1) =
    // 0.
    if (width == height || width == 1 || height == 1) return w;
    // Works out the new ends of one axis from its middle m and half span h. The ratio is of gaps
    // between samples, not of pixels, because n samples with both ends included have n - 1 steps.
    // For 19x10 on 0 to 9: m = 4.5, h = 9 * 18 / (2 * 9) = 9, so the ends are -4.5 and 13.5.
    const auto widen = [](double a, double b, int longer, int shorter, double& outA, double& outB) {
        const double m = (a + b) / 2;
        // The span keeps its sign, so a backward axis stays backward: from 9 to 0 gives h = -9 and
        // the ends 13.5 and -4.5. Taking the absolute value here would mirror the picture.
        const double h = ((b - a) * (longer - 1)) / (2.0 * (shorter - 1));
        outA = m - h;
        outB = m + h;
    };
    // Starting from a copy leaves the shorter side's coordinates exactly as given; one of the two
    // branches then overwrites the longer side's pair.
    ZoomWindow out = w;
    if (width > height)
        widen(w.first.col, w.second.col, width, height, out.first.col, out.second.col);
    else
        widen(w.first.row, w.second.row, height, width, out.first.row, out.second.row);
    return out;
}

// Sample k of n from a to b, both ends included.
double sampleAt(double a, double b, int n, int k) {
    // A single sample sits at a and must not reach the division by n - 1. The last sample returns
    // b itself, because a + k * step can miss it by a rounding error. In between, n = 10 from 0 to
    // 9 gives step 1 and sample 3 at 3.
    if (n == 1) return a;
    if (k == n - 1) return b;
    return a + k * ((b - a) / (n - 1));
}

// Builds the value for --view in single quotes, so that it stays one argument in the command text
// given to runTool.
std::string viewArg(double seed, const ZoomWindow& w) {
    std::string quoted = "'";
    // viewText prints numbers that read back to the same bits, so the tool renders at exactly the
    // coordinates worked out here. A rounded print would shift samples and break the byte
    // comparisons of pixels.
    quoted += viewText({seed, w});
    quoted += '\'';
    return quoted;
}

// One row of a picture, or one column, as bytes.
std::vector<std::uint8_t> rowOf(const Picture& p, int y) {
    // Rows are packed with three bytes a pixel and no padding, so row 2 of a picture 31 wide
    // starts at byte 2 * 31 * 3 = 186. The cast comes before the multiplication so that the offset
    // is computed in the wider type.
    const auto at = p.rgb.begin() + static_cast<std::ptrdiff_t>(y) * p.width * 3;
    return {at, at + p.width * 3};
}
// Gathers three bytes from each row, top to bottom. That is the layout of a picture one pixel
// wide, so the result can be compared directly with the rgb of a 1xN render.
std::vector<std::uint8_t> columnOf(const Picture& p, int x) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < p.height; ++y)
        for (int c = 0; c < 3; ++c) out.push_back(p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c]);
    return out;
}

// The defaults describe a file without the chunk. The unit starts at -1 because 0 is a real libpng
// value, the unknown unit.
struct Resolution {
    bool present = false;
    png_uint_32 x = 0, y = 0;
    int unit = -1;
    png_uint_32 dpiX = 0, dpiY = 0;  // libpng's own conversion
};

// The pHYs chunk as libpng decodes it.
Resolution readResolution(const std::string& path) {
    Resolution r;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path);
    // With null handlers libpng uses its own error handling, which jumps to the buffer set by
    // setjmp below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 on the first pass; an error in a libpng call after it brings control back
    // here with another value. It must therefore stand before the reading calls. The branch
    // releases both structures and the file before throwing, and does not read r, whose value
    // after such a jump could not be relied on.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng cannot read " + path);
    }
    png_init_io(png, file);
    // Reads the chunks ahead of the image data. pHYs has to come before that data in a PNG, so no
    // pixels need decoding.
    png_read_info(png, info);
    if (png_get_valid(png, info, PNG_INFO_pHYs)) {
        r.present = true;
        png_get_pHYs(png, info, &r.x, &r.y, &r.unit);
        // libpng turns pixels per metre back into a rounded number per inch: 11811 * 0.0254 =
        // 299.9994 gives 300. It returns 0 when the unit is not the metre.
        r.dpiX = png_get_x_pixels_per_inch(png, info);
        r.dpiY = png_get_y_pixels_per_inch(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return r;
}

}  // namespace

// The table can be compared with plain equality because its expected numbers, such as 13.5 and
// -4.5, are exact in binary. The print sizes further down do round, so they are checked by their
// properties instead.
TEST(PictureShape, WidenedWindowKeepsTheShorterSideAndWidensTheLongerAboutTheCentre) {
    struct Case {
        ZoomWindow window;
        int width, height;
        ZoomWindow expected;
    };
    // Corners are written row first, then column. This window spans 3 on both axes about 4.5, so a
    // mix-up of rows and columns shows only in the expected results, which differ between 5x3 and
    // 3x5.
    const ZoomWindow centre{{3, 3}, {6, 6}};
    const Case cases[] = {
        // Landscape: rows as they were, columns 18/9 = twice as wide.
        {FULL_WINDOW, 19, 10, {{0, -4.5}, {9, 13.5}}},
        // Portrait: columns as they were.
        {FULL_WINDOW, 10, 19, {{-4.5, 0}, {13.5, 9}}},
        // (3 * 4) / (2 * 2) = 3 about 4.5.
        {centre, 5, 3, {{3, 1.5}, {6, 7.5}}},
        {centre, 3, 5, {{1.5, 3}, {7.5, 6}}},
        // A window running backwards keeps its direction.
        {{{9, 9}, {0, 0}}, 19, 10, {{9, 13.5}, {0, -4.5}}},
        // A window without width stays a line.
        {{{1, 2}, {1, 2}}, 40, 10, {{1, 2}, {1, 2}}},
        // Square pictures and lines keep the window as it is.
        {centre, 7, 7, centre},
        {centre, 9, 1, centre},
        {centre, 1, 9, centre},
    };
    for (const Case& c : cases) {
        // The seed 1 is there because viewText prints a whole view; the widening does not depend
        // on it.
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " of " + viewText({1, c.window}));
        EXPECT_EQ(widenedWindow(c.window, c.width, c.height), c.expected);
    }
    // Square pictures of any window are untouched, bit for bit, however
    // the window's numbers would round through the formula.
    const ZoomWindow odd{{0.1, 1.0 / 3}, {0.7, 2.0 / 3}};
    for (int side : {2, 3, 800, 16384}) EXPECT_EQ(widenedWindow(odd, side, side), odd);
    // The pixels are square: the widened axis's step is the kept axis's.
    for (const auto& [w, h] : {std::pair{3840, 2160}, std::pair{1080, 1920}, std::pair{4961, 7016}}) {
        // For 3840x2160 the rows keep their span of 3 over 2159 steps, and the columns grow to 3 *
        // 3839 / 2159, about 5.33, over 3839 steps. Both steps come to about 0.00139.
        const ZoomWindow out = widenedWindow(centre, w, h);
        const double rowStep = (out.second.row - out.first.row) / (h - 1);
        const double colStep = (out.second.col - out.first.col) / (w - 1);
        // The tolerance is relative to the step and amounts to a few units in its last place. It
        // has to be positive, which holds because this window runs forwards.
        EXPECT_NEAR(rowStep, colStep, 1e-15 * colStep) << w << "x" << h;
        EXPECT_DOUBLE_EQ((out.first.row + out.second.row) / 2, 4.5);
        EXPECT_DOUBLE_EQ((out.first.col + out.second.col) / 2, 4.5);
    }
}

// A size is one number for a square, or width and height joined by "x", "X" or the multiplication
// sign in UTF-8. Each number must lie between 1 and the limit passed in, and a refusal must name
// the option that was passed in.
TEST(PictureShape, SizeTexts) {
    struct Good {
        const char* text;
        PictureSize size;
    };
    // The literal with the multiplication sign is split in two because a hexadecimal escape takes
    // in all hexadecimal digits after it; written as one, the digits of 7016 would become part of
    // the escape.
    for (const Good& g : {Good{"1080", {1080, 1080}}, Good{"3840x2160", {3840, 2160}}, Good{"1080X1920", {1080, 1920}},
                          Good{"4961\xC3\x97" "7016", {4961, 7016}}, Good{"1x65535", {1, 65535}}}) {
        SCOPED_TRACE(g.text);
        EXPECT_EQ(parsePictureSize(g.text, "--size", 65535), g.size);
    }
    for (const char* bad : {"", "0", "x", "10x", "x10", "10x0", "10x10x10", "10 x 10", "-5x5", "65536x1", "1x16385",
                            "10*10", "ten"}) {
        SCOPED_TRACE(bad);
        try {
            // 1x16385 is within 65535, so this case passes the lower limit 16384. It shows that
            // the limit is the caller's and that it holds for the height as well as the width.
            parsePictureSize(bad, "--size", std::string(bad) == "1x16385" ? 16384 : 65535);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("--size"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(pictureSizeText(1080, 1080), "1080");
    EXPECT_EQ(pictureSizeText(3840, 2160), "3840x2160");
    // The chunk: square pictures keep their plain number; others carry
    // the multiplication sign in Latin-1, read back in either encoding.
    EXPECT_EQ(sizeChunkText(800, 800), "800");
    // Here the sign is the single Latin-1 byte D7, while the command-line text above used the two
    // UTF-8 bytes. The literal is split for the same reason as there.
    EXPECT_EQ(sizeChunkText(3840, 2160), "3840\xD7" "2160");
    EXPECT_EQ(parseSizeChunk(sizeChunkText(3840, 2160), 65535), (PictureSize{3840, 2160}));
    EXPECT_EQ(parseSizeChunk("3840\xC3\x97" "2160", 65535), (PictureSize{3840, 2160}));
    EXPECT_EQ(parseSizeChunk("800", 65535), (PictureSize{800, 800}));
    // A sign with no height after it is refused rather than read as the square 800.
    EXPECT_THROW(parseSizeChunk("800\xD7", 65535), std::runtime_error);
}

// The longer side becomes the number given and the other follows in proportion, rounded to the
// nearest whole pixel: 30x20 to 60 gives 20 * 60 / 30 = 40. For 1000x1 to 10 the short side comes
// to 0.01 and is raised to 1, since a picture needs at least one row.
TEST(PictureShape, ScalingASavedShapeToALongerSide) {
    EXPECT_EQ(scaledToLongerSide({30, 20}, 60), (PictureSize{60, 40}));
    EXPECT_EQ(scaledToLongerSide({20, 30}, 60), (PictureSize{40, 60}));
    EXPECT_EQ(scaledToLongerSide({4961, 7016}, 1000), (PictureSize{707, 1000}));  // 707.08
    EXPECT_EQ(scaledToLongerSide({3, 2}, 5), (PictureSize{5, 3}));                // 3.33
    EXPECT_EQ(scaledToLongerSide({4, 1}, 2), (PictureSize{2, 1}));                // 0.5 rounds up
    EXPECT_EQ(scaledToLongerSide({1000, 1}, 10), (PictureSize{10, 1}));           // never below 1
    EXPECT_EQ(scaledToLongerSide({9, 9}, 10), (PictureSize{10, 10}));
}

TEST(PictureShape, PixelsPerMetreFromDotsPerInch) {
    // dpi / 0.0254, rounded: 2834.6, 3779.5, 11811.02, 23622.05.
    EXPECT_EQ(pixelsPerMetre(72), 2835u);
    EXPECT_EQ(pixelsPerMetre(96), 3780u);
    EXPECT_EQ(pixelsPerMetre(300), 11811u);
    EXPECT_EQ(pixelsPerMetre(600), 23622u);
    EXPECT_EQ(pixelsPerMetre(1), 39u);  // 39.37
    // Steps of 37 sample the range without running through every value. An error of at most 0.5 is
    // what rounding to nearest means, and it is only 0.0127 dots per inch, small enough for a
    // whole dpi to survive the way back.
    for (int dpi = MIN_DPI; dpi <= MAX_DPI; dpi += 37) {
        const double exact = dpi / 0.0254;
        ASSERT_LE(std::abs(static_cast<double>(pixelsPerMetre(dpi)) - exact), 0.5) << dpi;
    }
    // Values just outside the range throw invalid_argument, not the runtime_error that the text
    // parsers throw, so a handler for one does not catch the other.
    EXPECT_THROW(pixelsPerMetre(0), std::invalid_argument);
    EXPECT_THROW(pixelsPerMetre(MAX_DPI + 1), std::invalid_argument);
}

// Renders each command twice, once with a plain side and once with the same side written as a
// pair, and wants identical files. Threshold, supersampling, windows and a one-pixel picture are
// each covered.
TEST(PosterTool, SquareSizesWrittenAsWxHAreTodaysFiles) {
    const std::string cases[] = {
        "--seed 62.9 --size 48",
        "--seed 0.0001 --size 37 --threshold --window 1,2,4,8",
        "--view 62.9@3.0,3.0,6.0,6.0 --size 15 --supersample 3",
        "--window -1.5,2.25,3,3 --size 1 --seed 31.9435",
    };
    test_support::TempDir dir;
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        // Cuts out the digits after "--size ", which is 7 characters long. When the option comes
        // last there is no space to find; the count then stays huge and substr stops at the end of
        // the text. In the first case the option starts at 12, so the text from 19 on, "48", is
        // taken.
        const std::string side = args.substr(args.find("--size ") + 7, args.find(' ', args.find("--size ") + 7) -
                                                                           args.find("--size ") - 7);
        const std::string plain = dir / "plain.png", pair = dir / "pair.png";
        ASSERT_EQ(runTool(args + " -o '" + plain + "'", dir).status, 0);
        std::string squared = args;
        squared.replace(args.find("--size ") + 7, side.size(), side + "x" + side);
        ASSERT_EQ(runTool(squared + " -o '" + pair + "'", dir).status, 0);
        // Comparing whole files covers the text chunks as well as the pixels, so 48x48 must also
        // be saved as the plain number 48.
        EXPECT_EQ(test_support::readFile(plain), test_support::readFile(pair));
        EXPECT_FALSE(readResolution(pair).present);
        // A height of 0 in a View stands for a square picture. The side itself is in the size
        // field.
        EXPECT_EQ(readView(pair).height, 0);
    }
}

// Checks a poster against separate one-line renders. A picture one pixel high or wide is not
// widened, so each strip must be given coordinates that are already widened, taken from
// widenedByHand. The pixels must match exactly, so the coordinates have to agree closely with the
// program's own.
TEST(PosterTool, RowsAndColumnsAreThoseOfTheWidenedWindow) {
    struct Case {
        double seed;
        ZoomWindow window;
        int width, height;
    };
    const Case cases[] = {
        {62.9, FULL_WINDOW, 31, 20},
        {62.9, {{3, 3}, {6, 6}}, 20, 31},
        {0.0001, {{1, 2}, {4, 8}}, 45, 7},
        {31.9435, {{4.1, 4.2}, {4.2, 4.3}}, 9, 40},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " of " + viewText({c.seed, c.window}));
        const std::string out = dir / "poster.png", strip = dir / "strip.png";
        const ToolRun run = runTool("--view " + viewArg(c.seed, c.window) + " --size " + std::to_string(c.width) + "x" +
                                        std::to_string(c.height) + " -o '" + out + "'",
                                    dir);
        // The strips and posters reuse their file names from case to case. Stopping on a failed
        // run keeps an older picture from being compared in its place.
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture poster = readPixels(out);
        ASSERT_EQ(poster.width, c.width);
        ASSERT_EQ(poster.height, c.height);
        const ZoomWindow w = widenedByHand(c.window, c.width, c.height);
        // Every row y is the one-row picture of the line at its row
        // coordinate across the widened columns...
        for (int y : {0, 1, c.height / 2, c.height - 1}) {
            // Both corners get the same row, which makes the window a line. For 45x7 the rows
            // tried are 0, 1, 3 and 6; the first and last must fall exactly on the window's edges.
            const double r = sampleAt(w.first.row, w.second.row, c.height, y);
            ASSERT_EQ(runTool("--view " + viewArg(c.seed, {{r, w.first.col}, {r, w.second.col}}) + " --size " +
                                  std::to_string(c.width) + "x1 -o '" + strip + "'",
                              dir)
                          .status,
                      0);
            EXPECT_EQ(readPixels(strip).rgb, rowOf(poster, y)) << "row " << y;
        }
        // ... and every column x the one-column picture down the widened rows.
        for (int x : {0, c.width / 3, c.width - 2, c.width - 1}) {
            // For a width of 9 the columns tried are 0, 3, 7 and 8. The last but one is there
            // because it is computed from the step, while the last is the window's edge itself.
            const double col = sampleAt(w.first.col, w.second.col, c.width, x);
            ASSERT_EQ(runTool("--view " + viewArg(c.seed, {{w.first.row, col}, {w.second.row, col}}) + " --size 1x" +
                                  std::to_string(c.height) + " -o '" + strip + "'",
                              dir)
                          .status,
                      0);
            EXPECT_EQ(readPixels(strip).rgb, columnOf(poster, x)) << "column " << x;
        }
        // The file names the shape; the window saved is the view's own.
        EXPECT_EQ(readView(out), (View{c.seed, c.window, c.width, false, 1, c.height}));
    }
}

TEST(PosterTool, SupersampledPostersAreBlockMeansOfTheLargerPoster) {
    test_support::TempDir dir;
    const std::string view = " --view 62.9@1.0,2.0,4.0,8.0";
    const std::string smooth = dir / "smooth.png", big = dir / "big.png";
    for (const char* shape : {"16x10", "9x14"}) {
        SCOPED_TRACE(shape);
        // stoi stops at the first character that is not a digit, so "16x10" gives 16; the height
        // is read from the part after the "x".
        const int w = std::stoi(shape), h = std::stoi(std::string(shape).substr(std::string(shape).find('x') + 1));
        ASSERT_EQ(runTool(view + " --supersample 3 --threshold --size " + shape + " -o '" + smooth + "'", dir).status,
                  0);
        // The reference is rendered at three times both sides, without threshold or supersampling.
        // Its window is widened for its own shape: 48x30 uses the ratio 47/29, not the 15/9 of
        // 16x10. A supersampled poster must therefore widen by the larger size too.
        ASSERT_EQ(runTool(view + " --size " + std::to_string(3 * w) + "x" + std::to_string(3 * h) + " -o '" + big + "'",
                          dir)
                      .status,
                  0);
        // The mean must come before the threshold. The other way round, blocks of mixed black and
        // white would average to greys, and the result would no longer be only 0 and 255.
        Picture expected = test_support::blockMean(readPixels(big), 3);
        thresholdPixels(expected);
        const Picture got = readPixels(smooth);
        EXPECT_EQ(got.width, w);
        EXPECT_EQ(got.height, h);
        EXPECT_EQ(got.rgb, expected.rgb);
    }
}

TEST(PosterTool, DpiWritesAPhysChunkThatLibpngReadsBack) {
    test_support::TempDir dir;
    const std::string plain = dir / "plain.png";
    ASSERT_EQ(runTool("--seed 62.9 --size 30x20 -o '" + plain + "'", dir).status, 0);
    EXPECT_FALSE(readResolution(plain).present);
    // The values run from one end of the range to the other. Even the coarsest survives the whole
    // pixels per metre of the chunk: 1 dpi is stored as 39, and 39 * 0.0254 = 0.99 rounds back to
    // 1.
    for (int dpi : {1, 72, 96, 150, 300, 600, 2400, 100000}) {
        SCOPED_TRACE(dpi);
        const std::string out = dir / "print.png";
        const ToolRun run = runTool("--seed 62.9 --size 30x20 --dpi " + std::to_string(dpi) + " -o '" + out + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const Resolution r = readResolution(out);
        ASSERT_TRUE(r.present);
        EXPECT_EQ(r.unit, PNG_RESOLUTION_METER);
        EXPECT_EQ(r.x, r.y);
        EXPECT_EQ(r.dpiX, static_cast<png_uint_32>(dpi));
        EXPECT_EQ(r.dpiY, static_cast<png_uint_32>(dpi));
        // The print resolution changes nothing else.
        EXPECT_EQ(readPixels(out).rgb, readPixels(plain).rgb);
        // The view read back holds no print resolution, so both files must give equal views.
        EXPECT_EQ(readView(out), readView(plain));
    }
    // A picture of several strips, each compressed on its own: the chunk
    // comes the same way, and the picture is unchanged.
    const std::string wide = dir / "wide.png", widePrint = dir / "wide-print.png";
    ASSERT_EQ(runTool("--seed 62.9 --size 3000x800 -o '" + wide + "'", dir).status, 0);
    ASSERT_EQ(runTool("--seed 62.9 --size 3000x800 --dpi 300 -o '" + widePrint + "'", dir).status, 0);
    const Resolution r = readResolution(widePrint);
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.dpiX, 300u);
    EXPECT_EQ(r.dpiY, 300u);
    EXPECT_FALSE(readResolution(wide).present);
    EXPECT_EQ(readPixels(widePrint).rgb, readPixels(wide).rgb);
}

TEST(PosterTool, FromKeepsTheSavedShape) {
    test_support::TempDir dir;
    const std::string saved = dir / "saved.png";
    // The saved picture is supersampled by 2. The --from runs below do not repeat that option,
    // while the direct runs they are compared with must, so equal files show that it was taken
    // from the saved picture.
    ASSERT_EQ(runTool("--view 62.9@3.0,3.0,6.0,6.0 --size 30x20 --supersample 2 -o '" + saved + "'", dir).status, 0);
    // A single number is the longer side; the shape stays 3:2.
    ASSERT_EQ(runTool("--from '" + saved + "' --size 60", dir).status, 0);
    // The run above has no -o, so the tool names its output after the saved file and the new
    // shape. The height is 20 * 60 / 30 = 40.
    const std::string again = dir / "saved-60x40.png", direct = dir / "direct.png";
    ASSERT_EQ(runTool("--view 62.9@3.0,3.0,6.0,6.0 --size 60x40 --supersample 2 -o '" + direct + "'", dir).status, 0);
    EXPECT_EQ(test_support::readFile(again), test_support::readFile(direct));
    // Without --size, the saved shape and size: the same file again.
    const std::string same = dir / "same.png";
    ASSERT_EQ(runTool("--from '" + saved + "' -o '" + same + "'", dir).status, 0);
    EXPECT_EQ(test_support::readFile(same), test_support::readFile(saved));
    // A shape given wins.
    const std::string square = dir / "square.png", squareDirect = dir / "square-direct.png";
    // With both sides given nothing is scaled, and the result must equal a plain --size 12,
    // because a square pair is saved like a single number.
    ASSERT_EQ(runTool("--from '" + saved + "' --size 12x12 -o '" + square + "'", dir).status, 0);
    ASSERT_EQ(runTool("--view 62.9@3.0,3.0,6.0,6.0 --size 12 --supersample 2 -o '" + squareDirect + "'", dir).status, 0);
    EXPECT_EQ(test_support::readFile(square), test_support::readFile(squareDirect));
}

TEST(PosterTool, BadSizesAndDpiAreRefused) {
    test_support::TempDir dir;
    const std::string o = " -o '" + (dir / "x.png") + "'";
    // "0x5" is a width of 0 and a height of 5, not a hexadecimal number. Most cases pin the
    // message that names the bad side or option; for 72.5 only the option's name is required.
    const std::pair<std::string, std::string> cases[] = {
        {"--seed 1 --size 0x5" + o, "--size \"0x5\" width: \"0\" is out of range 1 to 65535"},
        {"--seed 1 --size 5x" + o, "--size \"5x\" height: \"\" is empty"},
        {"--seed 1 --size 5x65536" + o, "--size \"5x65536\" height: \"65536\" is out of range 1 to 65535"},
        {"--seed 1 --size 5 --dpi 0" + o, "--dpi: \"0\" is out of range 1 to 100000"},
        {"--seed 1 --size 5 --dpi 72.5" + o, "--dpi"},
        {"--view 1@0,0,1,1 --movie '" + (dir / "m.mp4") + "' --frames 2 --size 8 --dpi 300",
         "--dpi is for pictures"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args);
        const ToolRun run = runTool(args, dir);
        // Refused arguments end the tool with status 2 and the reason on its error output.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // The picture cases share this output path, so one check after the loop shows that none of
    // them left a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}
