// The history of views: the browser model, and its length.
#include <gtest/gtest.h>

#include "history.hpp"

using quorvane::ViewHistory;
using image_util::SeedView;

namespace {

// The n-th of a run of distinct views.
SeedView view(int n) { return {1.0 + n, {{0, 0}, {9.0 / (1 + n % 7), 9}}}; }

}  // namespace

TEST(ViewHistory, BackForwardAndANewStepDroppingTheOnesAhead) {
    ViewHistory h(view(0));
    EXPECT_EQ(h.previous(), nullptr);
    EXPECT_EQ(h.next(), nullptr);
    h.goBack();  // nothing to go back to: no change
    EXPECT_EQ(h.current(), view(0));

    for (int n = 1; n <= 3; ++n) h.push(view(n));
    h.goBack();
    h.goBack();
    EXPECT_EQ(h.current(), view(1));
    ASSERT_NE(h.next(), nullptr);
    EXPECT_EQ(*h.next(), view(2));
    h.goForward();
    EXPECT_EQ(h.current(), view(2));

    h.push(view(9));  // drops view(3)
    EXPECT_EQ(h.size(), 4u);
    EXPECT_EQ(h.next(), nullptr);
    h.goForward();
    EXPECT_EQ(h.current(), view(9));
    h.goBack();
    EXPECT_EQ(h.current(), view(2));
}

TEST(ViewHistory, KeepsTenThousandStepsAndDropsTheOldestBeyondItsLimit) {
    constexpr int steps = 10000;
    ViewHistory h(view(0));
    for (int n = 1; n <= steps; ++n) h.push(view(n));
    ASSERT_EQ(h.size(), static_cast<std::size_t>(steps) + 1);
    for (int n = steps - 1; n >= 0; --n) {
        ASSERT_NE(h.previous(), nullptr) << n;
        h.goBack();
        ASSERT_EQ(h.current(), view(n));
    }
    EXPECT_EQ(h.previous(), nullptr);

    ViewHistory full(view(0));
    const int total = static_cast<int>(ViewHistory::MAX_STEPS) + 5;
    for (int n = 1; n < total; ++n) full.push(view(n));
    EXPECT_EQ(full.size(), ViewHistory::MAX_STEPS);
    EXPECT_EQ(full.current(), view(total - 1));
    while (full.previous()) full.goBack();
    EXPECT_EQ(full.current(), view(5)) << "the five oldest steps go";
}

// A movie's start views: the full window, then the earlier views of the
// seed on screen, oldest first, each once; not the view on screen, not the
// steps ahead of it, not other seeds. A window written with -0.0 is the
// window with 0.0, and is offered once.
TEST(ViewHistory, MovieStartsAreTheEarlierWindowsOfTheSeedEachOnce) {
    const auto at = [](double seed, double r1, double c1, double r2, double c2) {
        return SeedView{seed, {{r1, c1}, {r2, c2}}};
    };
    ViewHistory h(at(5, 0, 0, 9, 9));
    for (const SeedView& v : {at(5, 3, 3, 6, 6), at(7, 1, 1, 2, 2), at(5, 3, 3, 6, 6), at(5, 0, 0, 3, 3),
                              at(5, -0.0, 0, 3, 3), at(5, 4, 4, 5, 5), at(5, 0, 0, 9, 9), at(5, 1, 1, 8, 8),
                              at(5, 2, 2, 7, 7)})
        h.push(v);
    h.goBack();  // on (5, 1, 1, 8, 8); (5, 2, 2, 7, 7) is ahead
    const std::vector<image_util::ZoomWindow> want = {image_util::FULL_WINDOW, {{3, 3}, {6, 6}}, {{0, 0}, {3, 3}},
                                                      {{4, 4}, {5, 5}}};
    EXPECT_EQ(quorvane::movieStarts(h, h.current()), want);
    // On a view of another window of the seed, the one before is offered.
    h.goBack();
    EXPECT_EQ(quorvane::movieStarts(h, h.current()).size(), 4u);  // the full window is on screen: still first
    h.goBack();
    EXPECT_EQ(quorvane::movieStarts(h, h.current()),
              (std::vector<image_util::ZoomWindow>{image_util::FULL_WINDOW, {{3, 3}, {6, 6}}, {{0, 0}, {3, 3}}}));

    // A full history of one seed, its windows repeating: each once, in the
    // order first seen.
    std::vector<SeedView> steps;
    for (int i = 0; i < static_cast<int>(ViewHistory::MAX_STEPS); ++i) steps.push_back(at(5, 0, 0, 1 + i % 1000, 9));
    steps.push_back(at(5, 0, 0, 0.5, 9));
    const ViewHistory full(steps, steps.size() - 1);
    const std::vector<image_util::ZoomWindow> starts = quorvane::movieStarts(full, full.current());
    ASSERT_EQ(starts.size(), 1000u);  // the full window, then 1 .. 1000 but 9, which is the full window
    EXPECT_EQ(starts[0], image_util::FULL_WINDOW);
    EXPECT_EQ(starts[1], (image_util::ZoomWindow{{0, 0}, {2, 9}}));  // the oldest kept step is i = 1
    EXPECT_EQ(starts.back(), (image_util::ZoomWindow{{0, 0}, {1, 9}}));
}
