#include "history.hpp"

#include <stdexcept>
#include <string>

namespace quorvane {

ViewHistory::ViewHistory(const image_util::SeedView& start) : steps_{start} {}

ViewHistory::ViewHistory(const std::vector<image_util::SeedView>& steps, std::size_t at) {
    if (steps.empty() || at >= steps.size())
        throw std::invalid_argument("a history of " + std::to_string(steps.size()) + " steps has no step " +
                                    std::to_string(at));
    const std::size_t dropped = steps.size() > MAX_STEPS ? steps.size() - MAX_STEPS : 0;
    steps_.assign(steps.begin() + static_cast<std::ptrdiff_t>(dropped), steps.end());
    at_ = at < dropped ? 0 : at - dropped;
}

void ViewHistory::goBack() {
    ++changes_;
    if (at_ > 0) --at_;
}

void ViewHistory::goForward() {
    ++changes_;
    if (at_ + 1 < steps_.size()) ++at_;
}

void ViewHistory::push(const image_util::SeedView& view) {
    ++changes_;
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(at_) + 1, steps_.end());
    steps_.push_back(view);
    if (steps_.size() > MAX_STEPS) steps_.pop_front();
    at_ = steps_.size() - 1;
}

}  // namespace quorvane
