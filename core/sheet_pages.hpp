// The pages of the two sheets: the candidate sheet's pages as they were
// drawn, and the kept sheet's pages over the kept views, newest first.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "new_seeds.hpp"
#include "view_texts.hpp"

namespace quorvane {

// The candidate pages drawn so far. Page Down shows the next page when
// there is one, else a new page is drawn and appended; Page Up shows the
// page before, as it was drawn.
class CandidatePages {
public:
    // Pages kept for Page Up, the oldest dropped beyond: a page's cells
    // hold about 2 MB of pixels.
    static constexpr std::size_t MAX_PAGES = 20;

    bool empty() const { return pages_.empty(); }
    // The page shown; empty() must be false.
    const std::vector<image_util::SheetCell>& shown() const { return pages_[at_]; }
    std::size_t position() const { return at_; }
    std::size_t size() const { return pages_.size(); }
    bool hasPrevious() const { return at_ > 0; }
    bool hasNext() const { return at_ + 1 < pages_.size(); }
    // Move to the page before or after; nothing when there is none.
    void previous();
    void next();
    // Adds `page` after the last one and shows it.
    void append(std::vector<image_util::SheetCell> page);
    void clear();

private:
    std::deque<std::vector<image_util::SheetCell>> pages_;
    std::size_t at_ = 0;
};

// The kept sheet's pages: page `page` (from 0) of `kept` (oldest first, as
// the library lists them) shown newest first, at most SHEET_CELLS views.
// Empty past the last page.
std::vector<image_util::SeedView> keptPage(const std::vector<image_util::SeedView>& kept, std::size_t page);

// How many pages `count` kept views fill (at least one, an empty page).
std::size_t keptPageCount(std::size_t count);

}  // namespace quorvane
