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
