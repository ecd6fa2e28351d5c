/*
 * Keeps a bounded history of candidate pages with a cursor, and slices the kept views into pages
 * counted from the newest.
 */
#include "sheet_pages.hpp"

namespace quorvane {

void CandidatePages::previous() {
    if (at_ > 0) --at_;
}

void CandidatePages::next() {
    if (at_ + 1 < pages_.size()) ++at_;
}

void CandidatePages::append(std::vector<image_util::SheetCell> page) {
    pages_.push_back(std::move(page));
    // Dropping the oldest page shifts the other indices down by one, so the cursor is set only
    // afterwards.
    if (pages_.size() > MAX_PAGES) pages_.pop_front();
    at_ = pages_.size() - 1;
}

void CandidatePages::clear() {
    pages_.clear();
    at_ = 0;
}

std::vector<image_util::SeedView> keptPage(const std::vector<image_util::SeedView>& kept, std::size_t page) {
    std::vector<image_util::SeedView> views;
    const auto cells = static_cast<std::size_t>(image_util::SHEET_CELLS);
    // k counts back from the newest view; the second bound shortens the last page.
    for (std::size_t k = page * cells; k < (page + 1) * cells && k < kept.size(); ++k)
        views.push_back(kept[kept.size() - 1 - k]);
    return views;
}

std::size_t keptPageCount(std::size_t count) {
    const auto cells = static_cast<std::size_t>(image_util::SHEET_CELLS);
    return count == 0 ? 1 : (count + cells - 1) / cells;
}

}  // namespace quorvane
