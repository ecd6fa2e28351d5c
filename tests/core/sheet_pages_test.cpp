// Paging through the candidate sheet and the kept sheet.
#include <gtest/gtest.h>

#include <vector>

#include "sheet_pages.hpp"

using namespace quorvane;
using image_util::SeedView;
using image_util::SheetCell;

namespace {

std::vector<SheetCell> page(double first) {
    std::vector<SheetCell> cells;
    for (int k = 0; k < image_util::SHEET_CELLS; ++k) cells.push_back({first + k, {}});
    return cells;
}

}  // namespace

// Page Up shows the pages drawn before, as drawn; Page Down goes forward
// through them before a new page is needed.
TEST(SheetPages, CandidatePagesKeepWhatWasDrawn) {
    CandidatePages pages;
    EXPECT_TRUE(pages.empty());
    pages.append(page(1));
    pages.append(page(20));
    EXPECT_EQ(pages.shown()[0].seed, 20);
    EXPECT_FALSE(pages.hasNext());
    pages.previous();
    EXPECT_EQ(pages.shown()[0].seed, 1);
    EXPECT_FALSE(pages.hasPrevious());
    pages.previous();  // nothing before: stays
    EXPECT_EQ(pages.position(), 0u);
    EXPECT_TRUE(pages.hasNext());
    pages.next();
    EXPECT_EQ(pages.shown()[15].seed, 35);
    for (std::size_t k = 0; k < CandidatePages::MAX_PAGES; ++k) pages.append(page(100.0 * static_cast<double>(k + 1)));
    EXPECT_EQ(pages.size(), CandidatePages::MAX_PAGES);
    EXPECT_EQ(pages.shown()[0].seed, 2000);
    for (std::size_t k = 0; k < CandidatePages::MAX_PAGES; ++k) pages.previous();
    EXPECT_EQ(pages.shown()[0].seed, 100);  // the two oldest were dropped
    pages.clear();
    EXPECT_TRUE(pages.empty());
}

TEST(SheetPages, KeptPagesShowTheNewestFirst) {
    std::vector<SeedView> kept;
    for (int k = 1; k <= 35; ++k) kept.push_back({static_cast<double>(k), image_util::FULL_WINDOW});
    const std::vector<SeedView> first = keptPage(kept, 0), second = keptPage(kept, 1), third = keptPage(kept, 2);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first.front().seed, 35);
    EXPECT_EQ(first.back().seed, 20);
    EXPECT_EQ(second.front().seed, 19);
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(third.back().seed, 1);
    EXPECT_TRUE(keptPage(kept, 3).empty());
    EXPECT_EQ(keptPageCount(35), 3u);
    EXPECT_EQ(keptPageCount(32), 2u);
    EXPECT_EQ(keptPageCount(0), 1u);
    EXPECT_TRUE(keptPage({}, 0).empty());
}
