// The navigation model: windows after wheel turns, drags and keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "navigation.hpp"
#include "subdivide.hpp"

using namespace image_util;

namespace {

double rowExtent(const ZoomWindow& w) { return w.second.row - w.first.row; }
double colExtent(const ZoomWindow& w) { return w.second.col - w.first.col; }

// The largest magnitude of a window's coordinates.
double magnitude(const ZoomWindow& w) {
    return std::max({std::fabs(w.first.row), std::fabs(w.first.col), std::fabs(w.second.row), std::fabs(w.second.col)});
}

// How far apart two results of a few operations on `w` may be: a little of
// its extent, and a few steps of doubles at its coordinates' magnitude.
double slack(const ZoomWindow& w, double extent) { return 1e-12 * std::fabs(extent) + 1e-15 * magnitude(w); }

// Close as doubles of the window's magnitude allow after a few operations.
void expectNear(Corner a, Corner b, const ZoomWindow& scale, const char* what) {
    const double tolRow = slack(scale, rowExtent(scale));
    const double tolCol = slack(scale, colExtent(scale));
    EXPECT_NEAR(a.row, b.row, tolRow) << what;
    EXPECT_NEAR(a.col, b.col, tolCol) << what;
}

struct Frame {
    int width, height;
};

const std::vector<ZoomWindow> WINDOWS = {
    FULL_WINDOW,
    {{3, 3}, {6, 6}},
    {{9, 9}, {0, 0}},                       // both axes reversed
    {{-2, 7.5}, {40, -3}},                  // not square, columns reversed
    {{1e6, -1e6}, {1e6 + 1e-3, -1e6 + 1e-3}},  // far out and deep in
};
const std::vector<Frame> FRAMES = {{800, 800}, {1920, 1080}, {1080, 1920}, {2880, 1800}};

}  // namespace

TEST(Navigation, WheelScaleIsAQuarterOctavePerNotchAndFractionsOfIt) {
    struct Case {
        int delta;
        bool fine;
        double expected;
    };
    const Case cases[] = {
        {120, false, std::pow(2.0, -0.25)},   {-120, false, std::pow(2.0, 0.25)}, {480, false, 0.5},
        {-480, false, 2.0},                   {60, false, std::pow(2.0, -0.125)}, {15, false, std::pow(2.0, -1.0 / 32)},
        {120, true, std::pow(2.0, -1.0 / 16)}, {-1920, true, 2.0},                {0, false, 1.0},
        {0, true, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(wheelScale(c.delta, c.fine), c.expected, 1e-15) << c.delta << (c.fine ? " fine" : "");
    EXPECT_EQ(wheelScale(0, false), 1.0);
}

// A frame of any shape shows the window posters and movies of that shape
// show: the shorter side keeps the view's extent, the longer side widens
// about the centre (a portrait frame keeps the columns and widens the rows).
TEST(Navigation, ASquareFrameShowsTheViewAndOtherShapesWidenTheirLongerSideAboutTheCentre) {
    for (const ZoomWindow& view : WINDOWS) {
        EXPECT_EQ(widenedWindow(view, 800, 800), view);
        EXPECT_EQ(widenedWindow(view, 37, 37), view);
        for (const Frame f : FRAMES) {
            SCOPED_TRACE(::testing::Message() << "frame " << f.width << "x" << f.height);
            const ZoomWindow fw = widenedWindow(view, f.width, f.height);
            const bool wide = f.width > f.height;
            // The shorter side keeps the view's extent exactly.
            if (wide) {
                EXPECT_EQ(fw.first.row, view.first.row);
                EXPECT_EQ(fw.second.row, view.second.row);
            } else if (f.height > f.width) {
                EXPECT_EQ(fw.first.col, view.first.col);
                EXPECT_EQ(fw.second.col, view.second.col);
            }
            // Centred on the view.
            EXPECT_NEAR(fw.first.col + colExtent(fw) / 2, view.first.col + colExtent(view) / 2,
                        1e-12 * std::fabs(colExtent(fw)) + 4e-16 * std::fabs(view.first.col));
            EXPECT_NEAR(fw.first.row + rowExtent(fw) / 2, view.first.row + rowExtent(view) / 2,
                        1e-12 * std::fabs(rowExtent(fw)) + 4e-16 * std::fabs(view.first.row));
            // The longer side is widened, never narrowed.
            const double ratio = static_cast<double>(std::max(f.width, f.height) - 1) / (std::min(f.width, f.height) - 1);
            const double longer = wide ? colExtent(fw) : rowExtent(fw);
            EXPECT_NEAR(longer, (wide ? colExtent(view) : rowExtent(view)) * ratio, 4 * slack(view, longer));
            // A pixel has the proportions it has at 800 x 800: square for a
            // square view.
            const double rowStep = rowExtent(fw) / (f.height - 1), colStep = colExtent(fw) / (f.width - 1);
            EXPECT_NEAR(colStep / rowStep, colExtent(view) / rowExtent(view),
                        slack(view, colExtent(view)) / std::fabs(colExtent(view)));
        }
    }
}

TEST(Navigation, TheWheelKeepsThePointUnderThePointer) {
    const std::vector<std::pair<double, double>> pointers = {{0, 0}, {400, 400}, {799.5, 12.25}, {100, 700}, {0.5, 0.5}};
    for (const ZoomWindow& view : WINDOWS)
        for (const Frame f : FRAMES)
            for (auto [x, y] : pointers)
                for (const int delta : {120, -120, 40, -360, 1})
                    for (const bool fine : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "frame " << f.width << "x" << f.height << " at " << x
                                                          << "," << y << " delta " << delta << (fine ? " fine" : ""));
                        const ZoomWindow next = wheelZoom(view, f.width, f.height, x, y, delta, fine);
                        const Corner before = pointAt(widenedWindow(view, f.width, f.height), f.width, f.height, x, y);
                        const Corner after = pointAt(widenedWindow(next, f.width, f.height), f.width, f.height, x, y);
                        expectNear(after, before, view, "point under the pointer");
                        const double s = wheelScale(delta, fine);
                        EXPECT_NEAR(rowExtent(next), rowExtent(view) * s, slack(view, rowExtent(view)));
                        EXPECT_NEAR(colExtent(next), colExtent(view) * s, slack(view, colExtent(view)));
                    }
}

TEST(Navigation, ADragKeepsTheGrabbedPointUnderThePointer) {
    const std::vector<std::pair<double, double>> moves = {{1, 0}, {0, -1}, {250, -130}, {-799, 799}, {3000, 5}};
    for (const ZoomWindow& view : WINDOWS)
        for (const Frame f : FRAMES)
            for (auto [dx, dy] : moves) {
                SCOPED_TRACE(::testing::Message() << "frame " << f.width << "x" << f.height << " by " << dx << "," << dy);
                const double x0 = 321.5, y0 = 77;
                const ZoomWindow next = dragPan(view, f.width, f.height, dx, dy);
                const Corner grabbed = pointAt(widenedWindow(view, f.width, f.height), f.width, f.height, x0, y0);
                const Corner under = pointAt(widenedWindow(next, f.width, f.height), f.width, f.height, x0 + dx, y0 + dy);
                expectNear(under, grabbed, view, "grabbed point");
                // A pan keeps the extents.
                EXPECT_NEAR(rowExtent(next), rowExtent(view), slack(view, rowExtent(view)));
            }
    EXPECT_EQ(dragPan(WINDOWS[3], 800, 800, 0, 0), WINDOWS[3]);
}

TEST(Navigation, KeysZoomAboutTheCentreAndPanByATenthOfTheWidth) {
    const ZoomWindow full = FULL_WINDOW;
    const ZoomWindow in = keyZoom(full, true);
    EXPECT_NEAR(in.first.row, 4.5 - 4.5 / std::sqrt(2.0), 1e-14);
    EXPECT_NEAR(in.second.col, 4.5 + 4.5 / std::sqrt(2.0), 1e-14);
    const ZoomWindow back = keyZoom(in, false);
    for (const double v : {back.first.row, back.first.col}) EXPECT_NEAR(v, 0, 1e-14);
    for (const double v : {back.second.row, back.second.col}) EXPECT_NEAR(v, 9, 1e-14);

    struct Case {
        ZoomWindow view;
        int right, down;
        ZoomWindow expected;
    };
    const Case cases[] = {
        {full, 1, 0, {{0, 0.9}, {9, 9.9}}},
        {full, -1, 0, {{0, -0.9}, {9, 8.1}}},
        {full, 0, 1, {{0.9, 0}, {9.9, 9}}},
        {full, 0, -1, {{-0.9, 0}, {8.1, 9}}},
        // Reversed corners: right is still towards the picture's right edge.
        {{{9, 9}, {0, 0}}, 1, 0, {{9, 8.1}, {0, -0.9}}},
        {{{9, 9}, {0, 0}}, 0, 1, {{8.1, 9}, {-0.9, 0}}},
    };
    for (const Case& c : cases) {
        const ZoomWindow got = keyPan(c.view, c.right, c.down);
        EXPECT_NEAR(got.first.row, c.expected.first.row, 1e-14) << c.right << "," << c.down;
        EXPECT_NEAR(got.first.col, c.expected.first.col, 1e-14) << c.right << "," << c.down;
        EXPECT_NEAR(got.second.row, c.expected.second.row, 1e-14) << c.right << "," << c.down;
        EXPECT_NEAR(got.second.col, c.expected.second.col, 1e-14) << c.right << "," << c.down;
    }
}

TEST(Navigation, RefusesWhatDoublesCannotShow) {
    EXPECT_FALSE(refusal(FULL_WINDOW, keyZoom(FULL_WINDOW, true), true));
    EXPECT_FALSE(refusal(FULL_WINDOW, keyZoom(FULL_WINDOW, false), false));
    // Zooming out past the full window has no limit but the numbers' range.
    const ZoomWindow huge{{-8e307, -8e307}, {8e307, 8e307}};  // its extent, 1.6e308, is near the largest double
    EXPECT_FALSE(refusal(FULL_WINDOW, huge, false));
    EXPECT_EQ(refusal(huge, keyZoom(huge, false), false), std::string(BEYOND_RANGE));
    EXPECT_EQ(refusal(huge, keyZoom(keyZoom(keyZoom(huge, false), false), false), false), std::string(BEYOND_RANGE));
    const ZoomWindow far = moveBy(FULL_WINDOW, 1e308, 0);
    EXPECT_EQ(refusal(far, moveBy(far, 1.7e308, 0), false), std::string(BEYOND_RANGE));
    // Two corners one step of doubles apart cannot come closer.
    const double next = std::nextafter(1.0, 2.0);
    const ZoomWindow tiny{{1, 1}, {next, next}};
    EXPECT_EQ(refusal(tiny, keyZoom(tiny, true), true), std::string(CANNOT_ZOOM_FURTHER));
    EXPECT_EQ(refusal(tiny, wheelZoom(tiny, 800, 800, 400, 400, 120, true), true), std::string(CANNOT_ZOOM_FURTHER));
    // A window whose corners coincide cannot be zoomed into.
    const ZoomWindow point{{2, 2}, {2, 2}};
    EXPECT_EQ(refusal(point, keyZoom(point, true), true), std::string(CANNOT_ZOOM_FURTHER));
}

TEST(Navigation, ZoomingInAtAPointEndsWithARefusalBeforeTheCornersMerge) {
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{400, 400}, {0, 0}, {799, 799}, {123, 456}}) {
        ZoomWindow view = FULL_WINDOW;
        int steps = 0;
        for (; steps < 10000; ++steps) {
            const ZoomWindow next = wheelZoom(view, 800, 800, x, y, 120, false);
            if (refusal(view, next, true)) break;
            ASSERT_NE(next.first.row, next.second.row);
            ASSERT_NE(next.first.col, next.second.col);
            ASSERT_LT(std::fabs(rowExtent(next)), std::fabs(rowExtent(view)));
            view = next;
        }
        // 2^(-1/4) a notch from an extent of 9 to about 1e-15 of the point.
        EXPECT_GT(steps, 150) << x << "," << y;
        EXPECT_LT(steps, 10000) << x << "," << y;
    }
}

// The point under the pointer against the frame's own pixels, computed here
// from the window and the pixel alone: column x of a frame W pixels wide
// samples c1 + x * ((c2 - c1) / (W - 1)), the last column exactly c2, and
// rows alike; a pointer at the centre of a pixel, (x + 0.5, y + 0.5), is on
// that pixel's sample. A wheel turn there keeps that sample under it.
TEST(Navigation, ThePointerSamplesThePixelItIsOnAndAWheelTurnKeepsIt) {
    const auto sample = [](double c1, double c2, int n, int k) {
        return k == n - 1 ? c2 : c1 + k * ((c2 - c1) / (n - 1));
    };
    const auto pixelPoint = [&](const ZoomWindow& w, int width, int height, int x, int y) {
        return Corner{sample(w.first.row, w.second.row, height, y), sample(w.first.col, w.second.col, width, x)};
    };
    for (const ZoomWindow& view : WINDOWS)
        for (const Frame f : FRAMES)
            for (const auto& [x, y] : {std::pair{0, 0}, {f.width - 1, f.height - 1}, {1, f.height / 2}, {f.width / 3, 7},
                                      {f.width - 2, f.height - 1}}) {
                SCOPED_TRACE(::testing::Message() << "frame " << f.width << "x" << f.height << " pixel " << x << ","
                                                  << y);
                const ZoomWindow frame = widenedWindow(view, f.width, f.height);
                const Corner expected = pixelPoint(frame, f.width, f.height, x, y);
                expectNear(pointAt(frame, f.width, f.height, x + 0.5, y + 0.5), expected, view, "pixel's sample");
                for (const int delta : {120, -360, 15}) {
                    const ZoomWindow next = wheelZoom(view, f.width, f.height, x + 0.5, y + 0.5, delta, false);
                    expectNear(pixelPoint(widenedWindow(next, f.width, f.height), f.width, f.height, x, y), expected, view,
                               "the pixel's sample after the wheel turn");
                }
            }
}
