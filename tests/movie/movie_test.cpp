// Zoom movies: the path of windows, PNG frames, MP4 files decoded back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "png_reader.hpp"
#include "engine.hpp"
#include "movie.hpp"
#include "mp4_check.hpp"
#include "movie_path.hpp"
#include "mp4_writer.hpp"
#include "picture_shape.hpp"
#include "render.hpp"
#include "subdivide.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace image_util;
using namespace mp4_check;
namespace fs = std::filesystem;

namespace {

using Real = long double;  // 64-bit significand on x86: 11 bits beyond a double's

// Takes element 4 of make9Grid, the middle of its nine cells, five times over. Each pass keeps the
// middle third of both axes, so the side goes 9, 3, 1, 1/3, 1/9, 1/27, which is 9/243. The thirds
// round in doubles, so the result is centred on 4.5 only to within a few roundings.
ZoomWindow fiveZoomsIntoB2() {
    ZoomWindow w = FULL_WINDOW;
    for (int i = 0; i < 5; ++i) w = make9Grid(w.first, w.second)[4];
    return w;
}

// The gap from |x| to the next double above it, the unit the tolerances below are counted in. For
// 9, which lies between 8 and 16, it is 2^-49, about 1.8e-15. At DBL_MAX there is no next double
// to step to and the result is 0.
double ulp(double x) { return std::nextafter(std::fabs(x), DBL_MAX) - std::fabs(x); }

// One axis of a path, in the wider type: the coordinates it gives frame k.
struct Axis {
    // s0 and s1 are the first and second ends of the start window on this axis, e0 and e1 those of
    // the end window. They keep their order, so an inverted window has a negative width.
    Real s0, s1, e0, e1;
    // Signed width of the end window over that of the start window: 1/243 for five zooms. The
    // start must have a width other than zero, and the two windows must run the same way for
    // scale() to take a fractional power of it.
    Real ratio() const { return (e1 - e0) / (s1 - s0); }
    // The width at time t as a fraction of the start's width. It is 1 at t = 0 and ratio() at t =
    // 1, and equal steps in t multiply it by equal factors.
    Real scale(Real t) const { return std::pow(ratio(), t); }
    // The point whose relative position u is the same in both windows.
    Real u() const { return (e0 - s0) / ((s1 - s0) - (e1 - e0)); }
    // Puts u() back into start coordinates. From 0..9 to 3..6, u is 3 / (9 - 3) = 0.5 and the
    // point is 4.5. Windows of equal width have no such point, because u() then divides by zero.
    Real fixedPoint() const { return s0 + u() * (s1 - s0); }
};

// Splits a pair of windows into its two independent axes, rows at index 0 and columns at index 1.
// along() uses the same numbering, so the two must change together.
std::vector<Axis> axes(const ZoomWindow& a, const ZoomWindow& b) {
    return {{a.first.row, a.second.row, b.first.row, b.second.row},
            {a.first.col, a.second.col, b.first.col, b.second.col}};
}
// Gives the ends of one window on the axis axes() numbers the same way. The pair is a copy, so it
// may be bound from a temporary window.
std::pair<double, double> along(const ZoomWindow& w, std::size_t axis) {
    return axis == 0 ? std::pair{w.first.row, w.second.row} : std::pair{w.first.col, w.second.col};
}

Picture framePicture(const movie::MovieSpec& spec, int k) {
    Mt19937 rng;
    Picture p = engineRender(spec.view.seed, spec.view.size, spec.view.size,
                             movieWindow(spec.start, spec.view.window, spec.frames, k), rng);
    if (spec.view.style.thresholded) thresholdPixels(p);
    return p;
}

// Sorts the names because directory iteration has no defined order, and the tests compare whole
// lists. Hidden names are included, so a temporary file left behind makes such a comparison fail.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


}  // namespace

// ---- The path ------------------------------------------------------------

TEST(MoviePath, FirstAndLastFramesAreExactlyTheEnds) {
    struct Case {
        const char* what;
        ZoomWindow start, end;
        int frames;
    };
    // Besides plain zooms, these cover the inputs where a geometric formula breaks down: equal
    // widths, a width of zero at either end, windows running in opposite directions, and a width
    // of 2e308, which overflows a double to infinity.
    const Case cases[] = {
        {"five zooms", FULL_WINDOW, fiveZoomsIntoB2(), 300},
        {"out again", fiveZoomsIntoB2(), FULL_WINDOW, 7},
        {"two frames", FULL_WINDOW, {{0.1, 0.2}, {0.30000000000000004, 8.7}}, 2},
        {"pan", {{0, 0}, {3, 3}}, {{6, 3}, {9, 6}}, 10},
        {"to a point", FULL_WINDOW, {{4, 5}, {4, 5}}, 10},
        {"from a line", {{1, 1}, {1, 8}}, FULL_WINDOW, 10},
        {"inverted against", FULL_WINDOW, {{6, 6}, {3, 3}}, 10},
        {"huge", {{-1e308, -1e308}, {1e308, 1e308}}, {{1e-300, 2e-300}, {3e-300, 4e-300}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exact equality, not a tolerance: computing the end as start + (end - start) may miss it
        // by a rounding, and the last frame has to be the very view that was asked for.
        EXPECT_EQ(movieWindow(c.start, c.end, c.frames, 0), c.start);
        EXPECT_EQ(movieWindow(c.start, c.end, c.frames, c.frames - 1), c.end);
        // The frames in between need only be finite here. A division by a zero width, the
        // logarithm of a negative ratio or an overflowing difference would show up as NaN or
        // infinity.
        for (int k = 0; k < c.frames; ++k) {
            const ZoomWindow w = movieWindow(c.start, c.end, c.frames, k);
            for (double v : {w.first.row, w.first.col, w.second.row, w.second.col})
                ASSERT_TRUE(std::isfinite(v)) << "frame " << k;
        }
    }
    // A single frame is the view asked for: the end.
    EXPECT_EQ(movieWindow(FULL_WINDOW, fiveZoomsIntoB2(), 1, 0), fiveZoomsIntoB2());
    // The preconditions of movieWindow: at least one frame, and a frame number from 0 to frames -
    // 1. The three calls step just outside them with no frames, k equal to the count, and k = -1.
    EXPECT_THROW(movieWindow(FULL_WINDOW, FULL_WINDOW, 0, 0), std::invalid_argument);
    EXPECT_THROW(movieWindow(FULL_WINDOW, FULL_WINDOW, 5, 5), std::invalid_argument);
    EXPECT_THROW(movieWindow(FULL_WINDOW, FULL_WINDOW, 5, -1), std::invalid_argument);
}

// Five zooms into B2: every frame's window is the fixed point p plus the
// start window's offsets from it scaled by rho^t, as exactly as doubles
// allow, so p stays put and the widths run in geometric progression.
//
// Bound on a coordinate's error: first = s0 + (e0 - s0) * g rounds four
// times (the difference, the product, the sum, each half an ulp of at most
// 9), and g = expm1(t L) / expm1(L) carries the rounding of rho, of
// L = ln rho (|L| = 5 ln 3 < 5.5, so half an ulp of rho becomes 0.5 ulp of
// 1 in L and t L), of each expm1 and of the quotient: about 6 relative
// ulps, times |e0 - s0| < 4.5. So 2 + 6 * 0.5 = 5 ulps of 9; the check
// allows 6.
TEST(MoviePath, FiveZoomsIntoB2KeepTheFixedPointAndShrinkGeometrically) {
    const ZoomWindow end = fiveZoomsIntoB2();
    const int frames = 300;
    // About 1.07e-14. The other bounds in this test are multiples of it, according to how many
    // rounded coordinates enter the value checked.
    const double tolerance = 6 * ulp(9.0);
    // Rows and columns are checked apart, since each has its own fixed point and ratio.
    for (std::size_t a = 0; a < 2; ++a) {
        const Axis axis = axes(FULL_WINDOW, end)[a];
        const Real p = axis.fixedPoint();
        // B2 of B2 ...: the centre of the full window.
        EXPECT_NEAR(double(p), 4.5, 1e-13);
        // The start window's width. Frame 0 does not use it, because the step check begins at k =
        // 1, and the end of each round replaces it with the width just measured.
        double previousWidth = 9;
        for (int k = 0; k < frames; ++k) {
            SCOPED_TRACE("axis " + std::to_string(a) + " frame " + std::to_string(k));
            // The ends are plain doubles as movieWindow returned them; what they are compared with
            // is worked out in Real, so the reference adds next to no rounding of its own.
            const auto [first, second] = along(movieWindow(FULL_WINDOW, end, frames, k), a);
            // Dividing by frames - 1 makes t exactly 0 at the first frame and exactly 1 at the
            // last, so scale runs from 1 down to about 1/243.
            const Real scale = axis.scale(Real(k) / (frames - 1));
            const Real wantFirst = p + (axis.s0 - p) * scale, wantSecond = p + (axis.s1 - p) * scale;
            ASSERT_LE(std::fabs(double(first - wantFirst)), tolerance);
            ASSERT_LE(std::fabs(double(second - wantSecond)), tolerance);
            // p keeps its relative position u in the window.
            const Real u = (p - first) / (Real(second) - first);
            // An error in a coordinate becomes an error in u divided by the window's width, so the
            // bound widens as the window shrinks. In the last frame, 1/27 wide, it is about 2 *
            // 1.07e-14 * 27 = 5.8e-13.
            ASSERT_NEAR(double(u), double(axis.u()), 2 * tolerance / (second - first));
            // The width shrinks by the same factor from frame to frame.
            const double width = second - first;
            // A width is the difference of two ends, each off by up to one tolerance, hence 2.
            // Dividing by the width makes it the relative error that the comparison with 1 needs.
            ASSERT_NEAR(double(Real(width) / (9 * scale)), 1.0, 2 * tolerance / width);
            if (k > 0) {
                // The constant factor between neighbouring frames: 299 steps multiply up to 1/243,
                // so one step is 243^(-1/299), about 0.982.
                const Real step = std::pow(axis.ratio(), Real(1) / (frames - 1));
                // Two widths enter this quotient, each with two rounded ends, so the bound is four
                // tolerances.
                ASSERT_NEAR(double(width / (previousWidth * step)), 1.0, 4 * tolerance / width);
            }
            // Keeps the measured width rather than the expected one, so the next round compares
            // two neighbouring frames with each other.
            previousWidth = width;
        }
    }
}

TEST(MoviePath, EqualSizesPanInAStraightLine) {
    // Both windows are 3 by 3, so the ratio is 1, its logarithm is 0 and the fixed point lies at
    // infinity. The geometric formula would divide 0 by 0, and the path has to be a plain shift
    // instead.
    const ZoomWindow start{{0, 0}, {3, 3}}, end{{6, 3}, {9, 6}};
    const int frames = 13;
    // Twelve steps take the window 6 rows down and 3 columns across. At k = 3, t is 0.25 and the
    // first corner is at row 1.5, column 0.75.
    for (int k = 0; k < frames; ++k) {
        const ZoomWindow w = movieWindow(start, end, frames, k);
        const double t = double(k) / (frames - 1);
        // first + distance * t, each rounded once
        EXPECT_EQ(w.first.row, 6 * t) << k;
        EXPECT_EQ(w.first.col, 3 * t) << k;
        // The second corner moves by the same distance as the first, so the window keeps its side
        // of 3 along the way.
        EXPECT_EQ(w.second.row, 3 + 6 * t) << k;
        EXPECT_EQ(w.second.col, 3 + 3 * t) << k;
    }
}

TEST(MoviePath, WindowsWithoutAGeometricPathMoveTheirEndsInStraightLines) {
    struct Case {
        const char* what;
        ZoomWindow start, end;
    };
    // Why none of these has a geometric path: a width of zero makes the ratio 0 or infinite,
    // windows running in opposite directions make it negative, and the width of the last start
    // window overflows to infinity.
    const Case cases[] = {
        {"to a point", FULL_WINDOW, {{4, 5}, {4, 5}}},
        {"from a point", {{1, 8}, {1, 8}}, FULL_WINDOW},
        {"inverted against the other", FULL_WINDOW, {{6, 6}, {3, 3}}},
        {"wider than doubles reach", {{-1e308, -1e308}, {1e308, 1e308}}, {{0, 0}, {1, 1}}},
    };
    // Four steps, so t is 0, 0.25, 0.5, 0.75 and 1, all exact in binary and adding no rounding to
    // the expected values.
    const int frames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < frames; ++k) {
            const ZoomWindow w = movieWindow(c.start, c.end, frames, k);
            const Real t = Real(k) / (frames - 1);
            // Checks one coordinate against the straight line between its two ends, worked out in
            // the wider type. The allowance is two ulps of the end with the larger magnitude, so
            // one rule serves coordinates near 9 and near 1e308 alike.
            const auto near = [&](double got, double from, double to) {
                const Real want = from + (Real(to) - from) * t;
                EXPECT_LE(std::fabs(double(got - want)), 2 * ulp(std::max(std::fabs(from), std::fabs(to))))
                    << "frame " << k << ": " << got << " for " << double(want);
            };
            // Each coordinate runs from its own start to its own end, with first matched to first
            // even when the end window is inverted. From 0..9 to 6..3 the rows cross on the way:
            // at t = 0.75 both ends are 4.5 and the window is a point.
            near(w.first.row, c.start.first.row, c.end.first.row);
            near(w.first.col, c.start.first.col, c.end.first.col);
            near(w.second.row, c.start.second.row, c.end.second.row);
            near(w.second.col, c.start.second.col, c.end.second.col);
        }
    }
}

TEST(MoviePath, WindowsInvertedAtBothEndsZoomLikeAnyOther) {
    // Both widths are negative, -9 and -3, so their ratio is +1/3 and the geometric path exists.
    // Element 4 of an inverted grid is inverted too.
    const ZoomWindow start{{9, 9}, {0, 0}}, end = make9Grid({9, 9}, {0, 0})[4];  // {6,6}-{3,3}
    // Frame 4 of 9 is halfway, t = 0.5, where the width has shrunk by the square root of 1/3 to
    // about 5.196. A straight-line path would give 6 there.
    const ZoomWindow upright = movieWindow({{0, 0}, {9, 9}}, {{3, 3}, {6, 6}}, 9, 4);
    const ZoomWindow inverted = movieWindow(start, end, 9, 4);
    // Mirror images of each other about 4.5.
    EXPECT_NEAR(inverted.first.row, 9 - upright.first.row, 1e-14);
    EXPECT_NEAR(inverted.second.col, 9 - upright.second.col, 1e-14);
    // The sign matters: the inverted window has to stay inverted along the path, with its second
    // end below its first.
    EXPECT_NEAR(inverted.second.row - inverted.first.row, -9 / std::sqrt(3.0), 1e-14);
}

// ---- Frame ranges ---------------------------------------------------------

TEST(MovieFrames, RangesAreReadOrRefused) {
    using movie::FrameRange;
    // A bare number F means all frames of a movie of F. A:B/F means frames A up to but not
    // including B, so 9:10/10 is the last frame alone.
    const std::pair<const char*, FrameRange> good[] = {
        {"10", {0, 10, 10}}, {"0:5/10", {0, 5, 10}}, {"5:10/10", {5, 10, 10}}, {"9:10/10", {9, 10, 10}}, {"1", {0, 1, 1}}};
    for (const auto& [text, range] : good) EXPECT_EQ(movie::parseFrameRange(text), range) << text;
    // Refused are empty and reversed ranges, an end beyond the total, negative or zero counts,
    // missing parts, a total of 864001, and characters that are not part of a number, leading
    // space and trailing letters included.
    const char* bad[] = {"", "0", "-3", "5:5/10", "6:5/10", "0:11/10", "-1:5/10", "0:5", "5/10", "0:5/0",
                         "a:b/c", "0:5/10x", "1.5:3/10", "0:5/864001", "10/0:5", " 0:5/10"};
    for (const char* text : bad) {
        // A try block instead of EXPECT_THROW, because the message is checked as well: it must
        // show the refused text in quotes, which makes even an empty argument visible.
        try {
            movie::parseFrameRange(text);
            ADD_FAILURE() << "\"" << text << "\" was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
        }
    }
    // Numbers are padded to five digits and grow beyond that without being cut. Names therefore
    // sort in frame order up to 99999; frame_100000.png would sort before frame_99999.png.
    EXPECT_EQ(movie::frameFileName(0), "frame_00000.png");
    EXPECT_EQ(movie::frameFileName(123456), "frame_123456.png");
}

// ---- Frames and movies ----------------------------------------------------

namespace {

// From the full window into B2 of seed 0.0001: every frame has detail in
// colour and in light.
movie::MovieSpec smallZoom(int size, int frames, bool thresholded) {
    // The start window and the rate are not set here, so they keep the defaults of MovieSpec;
    // tests that need another rate set it afterwards.
    movie::MovieSpec spec;
    spec.view.seed = 0.0001;
    // The middle cell of the full window, {3,3} to {6,6}: a zoom by three over the whole movie.
    spec.view.window = make9Grid(FULL_WINDOW.first, FULL_WINDOW.second)[4];
    spec.view.size = size;
    spec.frames = frames;
    spec.view.style.thresholded = thresholded;
    return spec;
}

}  // namespace

TEST(MovieFrames, PngFramesAreThePlainRendersOfTheirWindows) {
    for (bool thresholded : {false, true}) {
        SCOPED_TRACE(thresholded ? "thresholded" : "plain");
        test_support::TempDir dir;
        // An odd size is fine for PNG frames, which need no padding, unlike the video.
        const movie::MovieSpec spec = smallZoom(23, 6, thresholded);
        movie::writeMovieFrames(dir.path().string(), spec, {0, 6, 6});
        ASSERT_EQ(filesIn(dir.path()).size(), 6u);
        for (int k = 0; k < spec.frames; ++k) {
            const std::string path = dir / movie::frameFileName(k);
            const ZoomWindow window = movieWindow(spec.start, spec.view.window, spec.frames, k);
            // A new generator for each frame: the files can match only if no frame depends on
            // random numbers used up by an earlier one. That independence is also what lets a
            // movie be made in separate ranges.
            Mt19937 rng;
            // The expected picture comes from referenceRender, while framePicture uses
            // engineRender, so the frames are held against a second way of drawing them.
            Picture expected = referenceRender(spec.view.seed, spec.view.size, spec.view.size, window, rng);
            if (thresholded) thresholdPixels(expected);
            const Picture written = readPng(path);
            EXPECT_EQ(written.width, spec.view.size);
            EXPECT_EQ(written.rgb, expected.rgb) << "frame " << k;
            // The view read back must be equal, not close. The window's coordinates therefore have
            // to survive the trip through the file's text without losing a bit.
            EXPECT_EQ(readView(path), (View{spec.view.seed, window, spec.view.size, thresholded}));
            // Starts false so that a file without a "View" text fails as well as one with a wrong
            // text. The text expected is built from seed and window alone, the same for plain and
            // thresholded frames.
            bool hasView = false;
            for (const PngText& t : readPngTexts(path)) {
                if (t.key == "View") hasView = t.text == viewText({spec.view.seed, window});
                if (t.key == "Frame") {
                    // Frame numbers in the text count from 0, so six frames read 0/6 to 5/6.
                    EXPECT_EQ(t.text, std::to_string(k) + "/6");
                }
            }
            EXPECT_TRUE(hasView) << "frame " << k;
        }
    }
}

// Supersampled frames are the block means of the plain render at N times
// the size, by the definition: (sum + N^2 / 2) / N^2, thresholded after.
TEST(MovieFrames, SupersampledFramesAreBlockMeans) {
    test_support::TempDir dir;
    movie::MovieSpec spec = smallZoom(9, 3, true);
    spec.view.style.supersample = 3;
    // Frames 1 and 2 of three. Frame 0 is left out on purpose, and the last line of the test
    // checks that it was not written.
    movie::writeMovieFrames(dir.path().string(), spec, {1, 3, 3});
    for (int k : {1, 2}) {
        Mt19937 rng;
        // 27 is 9 pixels times a factor of 3. The window is that of the small frame, so each of
        // its pixels corresponds to a 3 by 3 block here.
        const Picture big = engineRender(spec.view.seed, 27, 27, movieWindow(spec.start, spec.view.window, 3, k), rng);
        std::vector<std::uint8_t> expected;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Nine bytes add up to as much as 2295, so the sum needs a type wider than a
                    // byte.
                    int sum = 0;
                    // Adds channel c over the block whose top left pixel is (3y, 3x). For y = 1, x
                    // = 2, dy = 0, dx = 1 and c = 0 the index is (3 * 27 + 7) * 3 = 264.
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 0; dx < 3; ++dx) sum += big.rgb[((3 * y + dy) * 27 + 3 * x + dx) * 3 + c];
                    // Adding 4, half of 9 in whole numbers, rounds the mean to the nearest value
                    // before the threshold sees it. A sum of 1148 gives 1152 / 9 = 128 and becomes
                    // 255; 1147 gives 127 and becomes 0. Thresholding before averaging would give
                    // other pixels.
                    expected.push_back((sum + 4) / 9 >= 128 ? 255 : 0);
                }
        EXPECT_EQ(readPng(dir / movie::frameFileName(k)).rgb, expected) << "frame " << k;
        EXPECT_EQ(readView(dir / movie::frameFileName(k)).style.supersample, 3);
    }
    EXPECT_FALSE(fs::exists(dir / movie::frameFileName(0)));
}

TEST(MovieFrames, ShardsGiveTheSameFilesAsOneRun) {
    test_support::TempDir whole, shards;
    const movie::MovieSpec spec = smallZoom(20, 10, false);
    movie::writeMovieFrames(whole.path().string(), spec, {0, 10, 10});
    movie::writeMovieFrames(shards.path().string(), spec, {5, 10, 10});  // out of order, as on a cluster
    movie::writeMovieFrames(shards.path().string(), spec, {0, 5, 10});
    // An assertion, because the loop below opens each name of the whole run in both folders.
    ASSERT_EQ(filesIn(whole.path()), filesIn(shards.path()));
    // Whole files are compared, texts included, so the bytes of a frame may depend on the movie
    // and the frame number but not on the range it was made in.
    for (const std::string& name : filesIn(whole.path()))
        EXPECT_EQ(test_support::readFile(whole / name), test_support::readFile(shards / name)) << name;
}

TEST(MovieMp4, DecodesToTheFramesAtTheirSizeAndRate) {
    struct Case {
        int size, frames, fps;
        bool thresholded;
        int videoSide;
    };
    // An odd size is padded by one repeated column and row.
    const Case cases[] = {{32, 12, 30, false, 32}, {33, 5, 24, true, 34}, {16, 1, 1, false, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        test_support::TempDir dir;
        movie::MovieSpec spec = smallZoom(c.size, c.frames, c.thresholded);
        spec.fps = c.fps;
        const std::string path = dir / "zoom.mp4";
        movie::writeMovie(path, spec);
        // The finished movie has to be the one thing in the folder, with no temporary file beside
        // it.
        EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zoom.mp4"});
        const Decoded d = decodeMp4(path);
        EXPECT_EQ(d.codec, "h264");
        EXPECT_EQ(d.frames, c.frames);
        EXPECT_EQ(d.width, c.videoSide);
        EXPECT_EQ(d.height, c.videoSide);
        EXPECT_EQ(d.rate.num, c.fps);
        EXPECT_EQ(d.rate.den, 1);
        // A player turns the stored luma and chroma back into RGB by these two tags, so they have
        // to match the conversion the frames went through; otherwise the colours shift without any
        // error.
        EXPECT_EQ(d.colorSpace, AVCOL_SPC_BT709);
        EXPECT_EQ(d.colorRange, AVCOL_RANGE_MPEG);
        // The checks below take front() and back(), which are undefined on an empty vector, so a
        // wrong count has to end the test here.
        ASSERT_EQ(d.pictures.size(), std::size_t(c.frames));
        const Picture first = framePicture(spec, 0), last = framePicture(spec, c.frames - 1);
        // H.264 is lossy here, so the frames are compared by signal to noise instead of byte by
        // byte. The decoded width is passed along because it can exceed the picture's: 34 against
        // 33 in the padded case.
        EXPECT_GE(lumaPsnr(d.lumas.front(), d.width, first), 30.0);
        EXPECT_GE(lumaPsnr(d.lumas.back(), d.width, last), 30.0);
        // The colours come back too (a swapped channel or another matrix
        // would fall far below), within what halving the chroma allows.
        EXPECT_GE(psnr(d.pictures.front(), first), 20.0);
        EXPECT_GE(psnr(d.pictures.back(), last), 20.0);
        // And not just any picture of the seed: the first frame is far
        // from the last frame's picture.
        if (c.frames > 1) {
            // Skipped for a movie of one frame, where the first and the last are the same picture
            // and would match well.
            EXPECT_LT(lumaPsnr(d.lumas.front(), d.width, last), 20.0);
        }
    }
}

// Frames of any shape: each the W x H picture of its frame's window,
// widened along the longer side; the MP4 file keeps the shape, odd sides
// padded by one.
TEST(MovieMp4, FramesOfAnyShape) {
    struct Case {
        int width, height, videoWidth, videoHeight;
    };
    // One wide shape with even sides and one tall shape with odd sides, 15 x 27, where both sides
    // gain one to give 16 x 28.
    for (const Case& c : {Case{32, 18, 32, 18}, Case{15, 27, 16, 28}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        test_support::TempDir dir;
        movie::MovieSpec spec = smallZoom(c.width, 4, false);
        // smallZoom sets the width alone; giving a height as well is what makes the frame
        // something other than a square.
        spec.view.height = c.height;
        movie::writeMovieFrames(dir.path().string(), spec, {0, 4, 4});
        std::vector<Picture> expected;
        for (int k = 0; k < spec.frames; ++k) {
            // The path runs between the windows as given, and each frame's window is widened to
            // the picture's shape afterwards. The order matters for what is stored too: the file's
            // view holds the window before widening, along with both sides.
            const ZoomWindow window = movieWindow(spec.start, spec.view.window, spec.frames, k);
            Mt19937 rng;
            expected.push_back(
                referenceRender(spec.view.seed, c.width, c.height, widenedWindow(window, c.width, c.height), rng));
            const std::string frame = dir / movie::frameFileName(k);
            EXPECT_EQ(readPng(frame).rgb, expected.back().rgb) << "frame " << k;
            EXPECT_EQ(readView(frame), (View{spec.view.seed, window, c.width, false, 1, c.height}));
        }
        const std::string path = dir / "shaped.mp4";
        movie::writeMovie(path, spec);
        const Decoded d = decodeMp4(path);
        EXPECT_EQ(d.frames, spec.frames);
        EXPECT_EQ(d.width, c.videoWidth);
        EXPECT_EQ(d.height, c.videoHeight);
        EXPECT_GE(lumaPsnr(d.lumas.front(), d.width, expected.front()), 30.0);
        EXPECT_GE(lumaPsnr(d.lumas.back(), d.width, expected.back()), 30.0);
        // As with square frames, the first frame must be far from the last, which a decoder
        // returning one picture throughout would fail.
        EXPECT_LT(lumaPsnr(d.lumas.front(), d.width, expected.back()), 20.0);
    }
}

TEST(MovieMp4, JoinedPngFramesGiveTheSameFileAsADirectMovie) {
    test_support::TempDir dir;
    const movie::MovieSpec spec = smallZoom(26, 8, false);
    fs::create_directory(dir / "frames");
    movie::writeMovieFrames(dir / "frames", spec, {0, 8, 8});
    // The rate is handed over separately and has to be the one the direct movie uses, or the two
    // files would differ.
    movie::joinFrames(dir / "frames", dir / "joined.mp4", spec.fps);
    movie::writeMovie(dir / "direct.mp4", spec);
    // Equal bytes require that nothing in the file varies between runs, such as a time of
    // creation. Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
    EXPECT_TRUE(test_support::readFile(dir / "joined.mp4") == test_support::readFile(dir / "direct.mp4"));

    // A gap in the numbers is named.
    fs::remove(dir / "frames/frame_00003.png");
    try {
        movie::joinFrames(dir / "frames", dir / "gap.mp4", 30);
        ADD_FAILURE() << "a folder with a gap was joined";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("frame_00003.png is missing"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "gap.mp4"));
    try {
        // The folder holds a subfolder and a movie at this point but no frames of its own, so this
        // is the empty case without being an empty folder.
        movie::joinFrames(dir.path().string(), dir / "none.mp4", 30);
        ADD_FAILURE() << "a folder without frames was joined";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no frames"), std::string::npos) << e.what();
    }
}

TEST(MovieMp4, FailuresNameTheSystemsReasonAndLeaveNoFile) {
    test_support::TempDir dir;
    const movie::MovieSpec spec = smallZoom(64, 20, false);
    // Expects writeMovie to fail with a message that carries both the path and the system's words
    // for the cause, since either alone would not tell a user what to mend.
    const auto expectFailure = [&](const std::string& path, const std::string& reason) {
        try {
            movie::writeMovie(path, spec);
            ADD_FAILURE() << path << " was written";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
    };
    expectFailure(dir / "missing/zoom.mp4", "No such file or directory");

    // A full disk part-way, while an earlier movie is in place.
    const std::string path = dir / "zoom.mp4";
    // Any bytes will do: what counts is that they are still there after the failed write.
    test_support::writeFile(path, "an earlier movie");
    {
        // Large enough for the write to begin and, at 1000 bytes, too small for twenty frames to
        // fit. The inner block ends the limit's lifetime before the checks that follow.
        test_support::FileSizeLimit limit(1000);
        expectFailure(path, "File too large");
    }
    // The earlier movie must be whole and alone in the folder. That rules out writing over it in
    // place: the new movie may take its name only once it is complete, and its partial file has to
    // be removed on failure.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"zoom.mp4"});
    EXPECT_TRUE(test_support::readFile(path) == "an earlier movie");
}

TEST(MovieMp4, CancellingLeavesNoFile) {
    test_support::TempDir dir;
    const movie::MovieSpec spec = smallZoom(24, 10, false);
    std::vector<long long> told;
    // Returning false asks for a stop. The count is of frames finished, so the first call says 1,
    // and the third call is the one that cancels.
    const Progress stopAtThree = [&](long long done, long long total) {
        EXPECT_EQ(total, 10);
        told.push_back(done);
        return done < 3;
    };
    EXPECT_THROW(movie::writeMovie(dir / "zoom.mp4", spec, stopAtThree), Cancelled);
    // Nothing is reported after the call that returned false, so the work has to end there and not
    // run on to the next frame.
    EXPECT_EQ(told, (std::vector<long long>{1, 2, 3}));
    // A movie cut short is of no use, so nothing of it remains. Separate frames are treated
    // differently below, since each is complete by itself.
    EXPECT_TRUE(filesIn(dir.path()).empty());
    told.clear();
    EXPECT_THROW(movie::writeMovieFrames(dir.path().string(), spec, {0, 10, 10}, stopAtThree), Cancelled);
    // Whole frames made before the stop stay; nothing else does.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"frame_00000.png", "frame_00001.png", "frame_00002.png"}));
}

// ---- quorvane-render --movie, run as a user would --------------------------

namespace {

// What a run of the tool left: its exit code, or -1 if there was none, and all it wrote to
// standard error.
struct ToolRun {
    int status = -1;
    std::string err;
};

// Runs the built tool with `args` (already quoted for the shell) after
// the shell commands `before` (e.g. "ulimit -f 1;").
ToolRun runTool(const std::string& args, const test_support::TempDir& dir, const std::string& before = "") {
    // Standard error is collected in the test's own folder and the file removed again before
    // returning, so tests that list the folder do not see it.
    const std::string errPath = dir / "stderr.txt";
    const std::string command =
        before + " '" + std::string(QUORVANE_RENDER_PATH) + "' " + args + " >/dev/null 2>'" + errPath + "'";
    // The command stands in double quotes for an inner shell, with single quotes around the paths
    // inside it. Arguments must therefore hold no double quote, dollar sign, backquote or
    // backslash, which the outer shell would act on. A ulimit in `before` applies to that inner
    // shell and the tool it starts.
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    ToolRun run;
    // An exit code exists only after a normal exit. The -1 for anything else cannot be mistaken
    // for the codes 0, 1 and 2 that the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = test_support::readFile(errPath);
    fs::remove(errPath);
    return run;
}

// Wraps a path for runTool's command line. It escapes nothing, so the path itself must hold no
// single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

TEST(MovieTool, ShardedFramesAreTheFramesOfOneRunAndTheExactViews) {
    test_support::TempDir dir;
    // The start window is off centre, so the two axes have different fixed points: rows go from
    // 1..7 to 4..5 around 4.6, columns from 2..8 to 4..5 around 4.4.
    const std::string view = " --view 0.0001@4.0,4.0,5.0,5.0 --start-view 0.0001@1,2,7,8 --size 21";
    // The trailing slash is what asks the tool for a folder of frames; a name ending in .mp4 asks
    // for a movie file.
    const std::string whole = dir / "whole/", shards = dir / "shards/";
    ToolRun run = runTool("--movie " + quoted(whole) + " --frames 10" + view, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress line when standard error is not a terminal
    // The second half comes first, so the first run creates the folder and the second has to add
    // to one that already holds frames.
    for (const char* range : {"5:10/10", "0:5/10"}) {
        run = runTool("--movie " + quoted(shards) + " --frames " + range + view, dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    ASSERT_EQ(filesIn(whole).size(), 10u);
    ASSERT_EQ(filesIn(whole), filesIn(shards));
    for (const std::string& name : filesIn(whole))
        EXPECT_TRUE(test_support::readFile(whole + name) == test_support::readFile(shards + name)) << name;
    // The first and last frames are the views asked for, pixel for pixel.
    for (const auto& [name, window] : {std::pair{"frame_00000.png", ZoomWindow{{1, 2}, {7, 8}}},
                                       std::pair{"frame_00009.png", ZoomWindow{{4, 4}, {5, 5}}}}) {
        // A fresh generator, so the expected picture is that of a separate plain render of the
        // window.
        Mt19937 rng;
        EXPECT_EQ(readPng(whole + name).rgb, engineRender(0.0001, 21, 21, window, rng).rgb) << name;
        EXPECT_EQ(readView(whole + name), (View{0.0001, window, 21, false}));
    }
}

TEST(MovieTool, Mp4FromTheViewAndFromItsFramesAreTheSame) {
    test_support::TempDir dir;
    // With no --start-view the movie begins at the default start, and the threshold style has to
    // come through both ways of making the file.
    const std::string view = " --view 0.0001@3,3,6,6 --size 20 --threshold";
    ToolRun run = runTool("--movie " + quoted(dir / "direct.mp4") + " --frames 6 --fps 12" + view, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Decoded d = decodeMp4(dir / "direct.mp4");
    EXPECT_EQ(d.frames, 6);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 20);
    EXPECT_EQ(d.rate.num, 12);
    EXPECT_EQ(d.rate.den, 1);

    // No --fps here: the tool refuses it for a folder of frames, and the rate is given when they
    // are joined.
    ASSERT_EQ(runTool("--movie " + quoted(dir / "frames/") + " --frames 6" + view, dir).status, 0);
    // Joining takes no --view or --size, because seed, window and size come from the frames
    // themselves. The rate has to be repeated to get the same file.
    run = runTool("--movie " + quoted(dir / "joined.mp4") + " --fps 12 --frames-from " + quoted(dir / "frames"), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(test_support::readFile(dir / "joined.mp4") == test_support::readFile(dir / "direct.mp4"));
}

TEST(MovieTool, MoviesOfAnyShape) {
    test_support::TempDir dir;
    // Both sides are even, so the video is 12 x 8 too, with no padding.
    const std::string view = " --view 0.0001@4.0,4.0,5.0,5.0 --size 12x8";
    ASSERT_EQ(runTool("--movie " + quoted(dir / "frames/") + " --frames 2" + view, dir).status, 0);
    for (int k : {0, 1}) {
        const std::string frame = dir / ("frames/" + movie::frameFileName(k));
        const Picture p = readPng(frame);
        EXPECT_EQ(p.width, 12);
        EXPECT_EQ(p.height, 8);
        EXPECT_EQ(readView(frame).height, 8);
    }
    ASSERT_EQ(runTool("--movie " + quoted(dir / "m.mp4") + " --frames 2 --fps 25" + view, dir).status, 0);
    const Decoded d = decodeMp4(dir / "m.mp4");
    EXPECT_EQ(d.frames, 2);
    EXPECT_EQ(d.width, 12);
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.rate.num, 25);
}

TEST(MovieTool, BadArgumentsAreUsageErrors) {
    test_support::TempDir dir;
    // These fragments complete the cases below: a movie file, a folder of frames, and a view with
    // its size.
    const std::string out = " --movie " + quoted(dir / "m.mp4");
    const std::string folder = " --movie " + quoted(dir / "f/");
    const std::string v = " --view 62.9@3,3,6,6 --size 16";
    // Each entry pairs a command line with words its message must contain, so that a refusal for
    // some other reason does not pass.
    const std::pair<std::string, std::string> cases[] = {
        {folder + " --frames 10:11/10" + v, "not a range"},
        {folder + " --frames 3:3/10" + v, "not a range"},
        {folder + " --frames 0:5/0" + v, "from 1 to"},
        {folder + " --frames 1:2" + v, "neither F nor A:B/F"},
        {out + " --frames 0:5/10" + v, "into a folder"},
        {out + " --frames 0" + v, "from 1 to"},
        {out + v, "--frames is missing"},
        {" --movie " + quoted(dir / "m.avi") + " --frames 5" + v, "neither an MP4 file"},
        {out + " --frames 5 --view 62.9", "--size is missing"},
        {out + " --frames 5 --fps 0" + v, "--fps"},
        {folder + " --frames 5 --fps 30" + v, "--fps is for MP4 files"},
        {out + " --frames 5 --start-view 1.5@0,0,1,1" + v, "one seed"},
        {out + " --frames 5 --start-view 62.9@0,0,1" + v, "four numbers"},
        {out + " --frames 5 -o x.png" + v, "exclude each other"},
        {" --frames 5" + v + " -o " + quoted(dir / "x.png"), "--frames needs --movie"},
        {" --frames-from " + quoted(dir.path().string()) + v + " -o " + quoted(dir / "x.png"), "needs --movie"},
        {out + " --frames-from " + quoted(dir.path().string()) + v, "exclude each other"},
        {folder + " --frames-from " + quoted(dir.path().string()), "not into a folder"},
        {out + " --frames 5 --view 62.9 --size 20000", "--size 20000 is out of range for a movie: 1 to 16254"},
        {folder + " --frames 5 --view 62.9 --size 16255", "--size 16255 is out of range for a movie: 1 to 16254"},
    };
    for (const auto& [args, words] : cases) {
        const ToolRun run = runTool(args, dir);
        // Code 2 stands for a wrong command line; a run that starts and then fails ends with 1, as
        // the tests of failed writes expect.
        EXPECT_EQ(run.status, 2) << args << ": " << run.err;
        EXPECT_NE(run.err.find(words), std::string::npos) << args << ": " << run.err;
        // The first line break must be the last character, so the message is exactly one line. An
        // empty message would satisfy this alone, since npos equals size() - 1 for a size of 0;
        // the check for the words rules that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << args << ": " << run.err;
    }
    // Wrong arguments have to be refused before any file or folder is created.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{});
}

TEST(MovieTool, FailedWritesNameTheReasonAndKeepAnEarlierMovie) {
    test_support::TempDir dir;
    // Twelve frames at this size do not fit in the 1024 bytes allowed further down, so that write
    // is sure to be cut off part-way.
    const std::string args = " --frames 12 --view 0.0001@3,3,6,6 --size 48";
    ToolRun run = runTool("--movie " + quoted(dir / "missing/m.mp4") + args, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;

    test_support::writeFile(dir / "m.mp4", "an earlier movie");
    run = runTool("--movie " + quoted(dir / "m.mp4") + args, dir, "ulimit -f 1;");  // 1024 bytes: a full disk
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir / "m.mp4"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    // The same promise as for writeMovie, seen from outside: no partial file, and the earlier
    // movie untouched.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"m.mp4"});
    EXPECT_TRUE(test_support::readFile(dir / "m.mp4") == "an earlier movie");

    // Joining: a missing frame is named.
    ASSERT_EQ(runTool("--movie " + quoted(dir / "f/") + args, dir).status, 0);
    // A frame from the middle, so the gap shows only by comparing the numbers, not by a missing
    // first frame.
    fs::remove(dir / "f/frame_00004.png");
    run = runTool("--movie " + quoted(dir / "j.mp4") + " --frames-from " + quoted(dir / "f"), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("frame_00004.png is missing"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "j.mp4"));
}

// ---- joins that refuse what does not belong, and hostile frames -------------

namespace {

// Reads the big-endian numbers PNG uses for lengths and sizes. Each byte goes through unsigned
// char first, because a negative char would spread its sign over the upper bits. Four bytes must
// exist from `at` on.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

// Writes over four bytes already there, highest first, and does not lengthen the string: 65535
// becomes 00 00 FF FF.
void putBe32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i) & 255);
}

// Sets the CRC of the chunk starting at `at`.
void fixCrc(std::string& png, std::size_t at) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, and the CRC covers
    // type and data. For the header at 8, with 13 bytes of data, it covers the 17 bytes from 12
    // and is stored at 29.
    const std::uint32_t length = be32(png, at);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    putBe32(png, at + 8 + length, static_cast<std::uint32_t>(crc));
}

// `png` whose header claims `width` x `height`, with a good CRC, cut to
// `keep` bytes (0: whole).
std::string claiming(std::string png, std::uint32_t width, std::uint32_t height, std::size_t keep = 0) {
    // Width and height open the header's data: 8 bytes of signature, 4 of length and 4 of type put
    // them at 16 and 20. The CRC is redone so that the reader has to object to the size and not to
    // a damaged chunk.
    putBe32(png, 16, width);
    putBe32(png, 20, height);
    fixCrc(png, 8);
    return keep ? png.substr(0, keep) : png;
}

// `png` with its first IDAT chunk's data overwritten, CRC made good again:
// every chunk checks out, the image data does not decode.
std::string garbledImage(std::string png) {
    // Steps from chunk to chunk, starting behind the signature. A chunk takes 12 bytes besides its
    // data, so the loop stops when fewer are left.
    for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at))
        if (png.compare(at + 4, 4, "IDAT") == 0) {
            // Changes the data but not its length, so the chunks after it stay where they are and
            // the layout of the file holds.
            for (std::size_t i = 0; i < be32(png, at); ++i) png[at + 8 + i] = static_cast<char>(0xA5 ^ i);
            fixCrc(png, at);
            return png;
        }
    // Without this a test could go on with an unharmed picture and blame the tool for accepting
    // it.
    throw std::runtime_error("no IDAT chunk");
}

}  // namespace

TEST(MovieTool, JoinsRefuseWhatDoesNotBelongNamingTheFirstOffendingFile) {
    test_support::TempDir dir;
    // Movies to take frames from: A, the movie joined; B and E of another
    // seed and length; C the same seed and length on another path; D the
    // same at another size.
    const auto make = [&](const std::string& name, const std::string& args) {
        const ToolRun run = runTool("--movie " + quoted(dir / (name + "/")) + " " + args, dir);
        // Inside a lambda this leaves the lambda alone, not the test, and it compiles only because
        // the lambda returns void.
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    };
    make("A", "--view 0.0001@4,4,5,5 --frames 5 --size 16");
    make("B", "--view 62.9@3,3,6,6 --frames 3 --size 16");
    make("C", "--view 0.0001@3,3,6,6 --frames 5 --size 16");
    make("D", "--view 0.0001@4,4,5,5 --frames 5 --size 20");
    // Same seed, window and size as A but six frames, so it has a frame 5 that A lacks, giving a
    // stray that differs in the movie's length alone.
    make("E", "--view 0.0001@4,4,5,5 --frames 6 --size 16");
    // An ordinary render of the same view and size as A's last frame, which lacks just the text
    // that would make it a frame.
    ASSERT_EQ(runTool("--view 0.0001@4,4,5,5 --size 16 -o " + quoted(dir / "plain.png"), dir).status, 0);
    const auto frame = [&](const std::string& movie, int k) {
        return test_support::readFile(dir / (movie + "/" + movie::frameFileName(k)));
    };
    const std::string a2 = frame("A", 2);

    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> make;  // changes a copy of A
        // Parts of the message that must all appear; a case lists several where the text between
        // them depends on the file's size or on the position in it.
        std::vector<std::string> words;
        // The address space it is given: 100 MB for all that is refused
        // before the encoder is loaded; FFmpeg's libraries alone map more.
        std::string limit = test_support::ADDRESS_SANITIZER ? "" : "ulimit -v 102400;";
    };
    // The name is joined on directly, so the folder must end in a slash. An existing file is
    // replaced, which is how the cases swap frames.
    const auto put = [](const std::string& folder, const std::string& name, const std::string& bytes) {
        test_support::writeFile(folder + name, bytes);
    };
    const std::vector<Case> cases = {
        {"three frames of B over A's first three",
         [&](const std::string& f) {
             // Frame 0 is the one the others are measured against. Once it comes from B, the movie
             // has 3 frames, and the first file to disagree is A's own frame 3.
             for (int k = 0; k < 3; ++k) put(f, movie::frameFileName(k), frame("B", k));
         },
         {"frame_00003.png: a frame of a movie of 5 frames, frame_00000.png of one of 3"}},
        {"a stray frame of a longer movie after the last",
         [&](const std::string& f) { put(f, "frame_00005.png", frame("E", 5)); },
         {"frame_00005.png: a frame of a movie of 6 frames, frame_00000.png of one of 5"}},
        {"a copy of the last frame after it",
         [&](const std::string& f) { put(f, "frame_00005.png", frame("A", 4)); },
         {"frame_00005.png: its \"Frame\" text says it is frame 4, not frame 5"}},
        {"a negative frame number",
         [&](const std::string& f) { put(f, "frame_-0001.png", frame("A", 0)); },
         {"frame_-0001.png: looks like a frame but is not named as one"}},
        {"a frame number of too few digits",
         [&](const std::string& f) { put(f, "frame_1.png", frame("A", 1)); },
         {"frame_1.png: looks like a frame but is not named as one"}},
        {"a frame missing", [&](const std::string& f) { fs::remove(f + "frame_00002.png"); },
         {"frame_00002.png is missing (the frames are of a movie of 5 frames)"}},
        {"the last frame missing", [&](const std::string& f) { fs::remove(f + "frame_00004.png"); },
         {"frame_00004.png is missing"}},
        {"the first frame missing", [&](const std::string& f) { fs::remove(f + "frame_00000.png"); },
         {"frame_00000.png is missing (the first frame there is frame_00001.png)"}},
        {"a frame of another path", [&](const std::string& f) { put(f, "frame_00002.png", frame("C", 2)); },
         {"frame_00002.png: its window is not on the path from frame_00000.png's to frame_00004.png's"}},
        {"a frame of another size", [&](const std::string& f) { put(f, "frame_00003.png", frame("D", 3)); },
         {"frame_00003.png: 20 x 20 is not the size of frame_00000.png, 16 x 16"}},
        {"a picture that is no frame", [&](const std::string& f) {
             put(f, "frame_00001.png", test_support::readFile(dir / "plain.png"));
         },
         {"frame_00001.png: no \"Frame\" text: not a frame of a movie"}},
        // Headers that claim more than the file holds: refused before a
        // byte of memory is taken for the picture.
        {"a 238-byte frame claiming 65535 x 65535",
         [&](const std::string& f) { put(f, "frame_00002.png", claiming(a2, 65535, 65535, 238)); },
         {"frame_00002.png: truncated PNG file: 238 bytes cannot hold the 65535 x 65535 picture its header claims"}},
        {"a frame claiming 20 x 20, whole", [&](const std::string& f) { put(f, "frame_00002.png", claiming(a2, 20, 20)); },
         {"frame_00002.png: 20 x 20 is not the size of frame_00000.png, 16 x 16"}},
        {"a first frame claiming 65535 x 65535",
         [&](const std::string& f) { put(f, "frame_00000.png", claiming(frame("A", 0), 65535, 65535, 238)); },
         {"frame_00000.png: truncated PNG file: 238 bytes cannot hold the 65535 x 65535 picture its header claims"}},
        {"a first frame claiming 30000 x 30000",
         [&](const std::string& f) { put(f, "frame_00000.png", claiming(frame("A", 0), 30000, 30000)); },
         {"frame_00000.png: truncated PNG file:", "cannot hold the 30000 x 30000 picture"}},
        {"a first frame claiming 16000 x 16000",
         [&](const std::string& f) { put(f, "frame_00000.png", claiming(frame("A", 0), 16000, 16000)); },
         {"frame_00000.png: truncated PNG file:", "cannot hold the 16000 x 16000 picture"}},
        // Frames that cannot be read say why.
        {"a frame cut short", [&](const std::string& f) { put(f, "frame_00003.png", a2.substr(0, a2.size() / 2)); },
         {"frame_00003.png: truncated PNG file: it ends inside its", "chunk at byte"}},
        {"image data that does not decode",
         [&](const std::string& f) { put(f, "frame_00003.png", garbledImage(frame("A", 3))); },
         {"frame_00003.png: damaged PNG file: its image data cannot be decoded ("},
         test_support::ADDRESS_SANITIZER ? "" : "ulimit -v 1048576;"},
        {"a folder among the frames", [&](const std::string& f) {
             // The frame has to go first, since a folder cannot be created under a name a file
             // holds.
             fs::remove(f + "frame_00002.png");
             fs::create_directory(f + "frame_00002.png");
         },
         {"frame_00002.png: cannot read (Is a directory)"}},
        {"a named pipe among the frames", [&](const std::string& f) {
             fs::remove(f + "frame_00001.png");
             // Opening a pipe for reading waits until someone writes to it. The tool has to notice
             // what kind of file it is, or this case would hang instead of failing.
             ASSERT_EQ(::mkfifo((f + "frame_00001.png").c_str(), 0600), 0);
         },
         {"frame_00001.png: cannot read (a named pipe, not a regular file)"}},
    };
    // The good folder joins, under the same memory limit the cases get.
    const std::string limit = test_support::ADDRESS_SANITIZER ? "" : "ulimit -v 1048576;";
    ToolRun run = runTool("--movie " + quoted(dir / "good.mp4") + " --frames-from " + quoted(dir / "A"), dir, limit);
    // Shows that A itself is a sound movie, so a refusal below is due to the one change made to
    // its copy.
    ASSERT_EQ(run.status, 0) << run.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "case/";
        // The folder is built anew for each case, so a pipe, a folder or a stray frame from one
        // case does not reach the next.
        fs::remove_all(folder);
        fs::copy(dir / "A", folder);
        c.make(folder);
        // A 100 MB address space is enough to refuse, far from enough to
        // decode or allocate what a hostile header claims.
        run = runTool("--movie " + quoted(dir / "out.mp4") + " --frames-from " + quoted(folder), dir, c.limit);
        // The command line is correct and the contents are at fault, hence 1 and not the 2 of a
        // usage error.
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& word : c.words) EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
    // A leading dot marks a temporary file. The check comes after all the cases, so one left by
    // any of them in this folder is found.
    for (const std::string& name : filesIn(dir.path())) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

TEST(MovieTool, TheLargestMovieIsTheLargestFfmpegTakes) {
    // The limit agrees with FFmpeg's own check of picture sizes, on both
    // sides of it, for the even sides of the video.
    av_log_set_level(AV_LOG_QUIET);
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{16254, 16254}, {16255, 16255}, {16256, 16256},
                                                                {16254, 16256}, {16256, 16252}, {16256, 16254},
                                                                {1, 1}, {65535, 2}, {2, 65535}, {1080, 1080}}) {
        // The size is checked as the video has it, rounded up to even sides: 16255 counts as 16256
        // and 1 as 2.
        const int vw = static_cast<int>(movie::mp4VideoSide(w)), vh = static_cast<int>(movie::mp4VideoSide(h));
        // av_image_check_size returns 0 for a size it takes and a negative code otherwise.
        // Comparing two truth values tests both directions, so our limit may be neither looser nor
        // stricter. The thin sizes show that a side beyond 16254 is not in itself the deciding
        // point.
        EXPECT_EQ(movie::mp4SizeFits(w, h), av_image_check_size(static_cast<unsigned>(vw), static_cast<unsigned>(vh), 0,
                                                                 nullptr) == 0)
            << w << " x " << h;
    }
    // The encoder opens at the largest square movie, and the writer refuses
    // one pixel more before FFmpeg sees it.
    test_support::TempDir dir;
    { movie::Mp4Writer largest(dir / "largest.mp4", movie::MAX_MOVIE_SIDE, movie::MAX_MOVIE_SIDE, 30); }
    try {
        // One more on each side than the writer just opened above. The line after it is reached
        // only if the constructor did not throw.
        movie::Mp4Writer beyond(dir / "beyond.mp4", movie::MAX_MOVIE_SIDE + 1, movie::MAX_MOVIE_SIDE + 1, 30);
        ADD_FAILURE() << "a movie beyond the limit was started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("sides from 1 to 16254"), std::string::npos) << e.what();
    }
    // The command line refuses a larger movie as a usage error, before it
    // makes the folder or the file, and says so in --help.
    for (const std::string& out : {dir / "frames/", dir / "big.mp4"}) {
        const ToolRun run = runTool("--view 1 --frames 2 --size 16255 --movie " + quoted(out), dir);
        // A usage error although the view itself is fine: the limit belongs to movies, and it
        // holds for frames in a folder as well as for an MP4 file.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--size 16255 is out of range for a movie: 1 to 16254"), std::string::npos)
            << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "frames"));
    EXPECT_FALSE(fs::exists(dir / "big.mp4"));
    const std::string help = dir / "help.txt";
    // Runs the tool directly because runTool discards standard output, which is where the help
    // text goes.
    std::system(("'" + std::string(QUORVANE_RENDER_PATH) + "' --help > '" + help + "'").c_str());
    std::string text;  // with every run of white space as one space
    for (const char c : test_support::readFile(help))
        if (!std::isspace(static_cast<unsigned char>(c)))
            text += c;
        else if (text.empty() || text.back() != ' ')
            text += ' ';
    // The number comes from the constant here, while the messages above are matched against a
    // written 16254. Changing the limit therefore needs those texts changed as well.
    EXPECT_NE(text.find("for a movie 1 to " + std::to_string(movie::MAX_MOVIE_SIDE)),
              std::string::npos);
}
