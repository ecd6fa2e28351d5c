/*
 * Keeps visited views in order with a current position, which goBack and goForward move and stop
 * at either end.
 */
#include "history.hpp"

namespace quorvane {

ViewHistory::ViewHistory(const image_util::SeedView& start) : steps_{start} {}

void ViewHistory::goBack() {
    if (at_ > 0) --at_;
}

void ViewHistory::goForward() {
    if (at_ + 1 < steps_.size()) ++at_;
}

void ViewHistory::push(const image_util::SeedView& view) {
    // With five steps and at_ 1, steps 2 to 4 are dropped.
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(at_) + 1, steps_.end());
    steps_.push_back(view);
    if (steps_.size() > MAX_STEPS) steps_.pop_front();
    at_ = steps_.size() - 1;
}

}  // namespace quorvane
