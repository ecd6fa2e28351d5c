#include <gtest/gtest.h>

#include "subdivide.hpp"

using namespace image_util;

TEST(NineCells, OfTheFullWindowAndOfItsCentre) {
    struct Case {
        ZoomWindow window;
        int cell;
        ZoomWindow expected;
    };
    const Case cases[] = {
        {FULL_WINDOW, 0, {{0, 0}, {3, 3}}}, {FULL_WINDOW, 1, {{0, 3}, {3, 6}}},
        {FULL_WINDOW, 2, {{0, 6}, {3, 9}}}, {FULL_WINDOW, 3, {{3, 0}, {6, 3}}},
        {FULL_WINDOW, 4, {{3, 3}, {6, 6}}}, {FULL_WINDOW, 6, {{6, 0}, {9, 3}}},
        {FULL_WINDOW, 8, {{6, 6}, {9, 9}}}, {{{3, 3}, {6, 6}}, 4, {{4, 4}, {5, 5}}},
        {{{3, 3}, {6, 6}}, 0, {{3, 3}, {4, 4}}},
        // Corners in reverse order: bands still run from the first corner.
        {{{9, 9}, {0, 0}}, 0, {{9, 9}, {6, 6}}},
    };
    for (const Case& c : cases) {
        const auto cells = make9Grid(c.window.first, c.window.second);
        EXPECT_EQ(cells[static_cast<std::size_t>(c.cell)], c.expected) << "cell " << c.cell;
    }
}

TEST(NineCells, RepeatedZoomsIntoTheCorners) {
    // Into the top left: the first corner stays at (0, 0), the second is
    // divided by three each time, its digits cut to 16 places from the fifth
    // zoom on, until the 37th makes both corners coincide.
    ZoomWindow w = FULL_WINDOW;
    for (int zoom = 1; zoom <= 37; ++zoom) {
        const ZoomWindow before = w;
        w = make9Grid(w.first, w.second)[0];
        EXPECT_EQ(w.first, (Corner{0, 0}));
        if (zoom < 37) {
            EXPECT_NE(w.second, w.first) << "zoom " << zoom;
            EXPECT_EQ(w.second.row, roundTo16Places(before.second.row / 3));
        }
        if (zoom == 6) {
            EXPECT_EQ(w.second.row, 0.0123456790123457);
        }
    }
    EXPECT_EQ(w.second, (Corner{0, 0}));

    // Into the bottom right: both corners meet at (9, 9) at the 34th zoom.
    w = FULL_WINDOW;
    int zooms = 0;
    while (w.first != w.second && zooms < 100) {
        w = make9Grid(w.first, w.second)[8];
        ++zooms;
    }
    EXPECT_EQ(zooms, 34);
    EXPECT_EQ(w.first, (Corner{9, 9}));

    // A window whose corners coincide divides into nine copies of itself.
    const ZoomWindow point{{4.5, 1.25}, {4.5, 1.25}};
    for (const ZoomWindow& cell : make9Grid(point.first, point.second)) EXPECT_EQ(cell, point);
}

TEST(NineCells, BandEndsAreStartPlusStep) {
    // Five zooms into the centre, as the program does them.
    ZoomWindow w = FULL_WINDOW;
    for (int i = 0; i < 5; ++i) w = make9Grid(w.first, w.second)[4];
    EXPECT_EQ(w, (ZoomWindow{{4.481481481481481, 4.481481481481481}, {4.518518518518518, 4.518518518518518}}));
}

TEST(NineCells, RoundingToSixteenPlaces) {
    struct Case {
        double value, expected;
    };
    const Case cases[] = {
        {1.0 / 3.0, 0.3333333333333333}, {2.0 / 3.0, 0.6666666666666666}, {1e-17, 0.0},
        {5e-17, 0.0},  // the exact double is slightly below half a unit
        {123.456, 123.456}, {-1.0 / 3.0, -0.3333333333333333}, {1.0 / 81.0, 0.0123456790123457},
    };
    for (const Case& c : cases) EXPECT_EQ(roundTo16Places(c.value), c.expected) << c.value;
}
