/*
 * Keeps a line of views with one of them on screen, and picks from it the windows a movie may
 * start from. The constructors, the moves and push keep at_ below steps_.size(), so current()
 * needs no check. A goBack or goForward at the end of the line still raises changes_, though at_
 * stays put.
 */
#include "history.hpp"

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace quorvane {

ViewHistory::ViewHistory(const image_util::SeedView& start) : steps_{start} {}

ViewHistory::ViewHistory(const std::vector<image_util::SeedView>& steps, std::size_t at) {
    if (steps.empty() || at >= steps.size())
        throw std::invalid_argument("a history of " + std::to_string(steps.size()) + " steps has no step " +
                                    std::to_string(at));
    // With 100003 steps and at 5, the oldest 3 go and at_ becomes 2; with at 1 that step is itself
    // dropped, and at_ becomes 0, the oldest kept.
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

namespace {

// A window's hash, from the bits of its corners; windows equal under ==
// hash alike (0.0 and -0.0 are equal, so -0.0 is hashed as 0.0).
struct WindowHash {
    std::size_t operator()(const image_util::ZoomWindow& w) const {
        std::uint64_t h = 0x9E3779B97F4A7C15u;
        for (const double d : {w.first.row, w.first.col, w.second.row, w.second.col}) {
            h ^= std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
            h *= 0xFF51AFD7ED558CCDu;
            h ^= h >> 33;
        }
        return static_cast<std::size_t>(h);
    }
};

}  // namespace

std::vector<image_util::ZoomWindow> movieStarts(const ViewHistory& history, const image_util::SeedView& view) {
    std::vector<image_util::ZoomWindow> starts{image_util::FULL_WINDOW};
    std::unordered_set<image_util::ZoomWindow, WindowHash> taken{image_util::FULL_WINDOW};
    for (std::size_t i = 0; i < history.position(); ++i) {
        const image_util::SeedView& v = history.at(i);
        // The insert comes last, so only a window that passed the other tests is marked as taken.
        // The full window is in the set from the start and is not listed twice.
        if (v.seed == view.seed && v.genome == view.genome && v.window != view.window && taken.insert(v.window).second)
            starts.push_back(v.window);
    }
    return starts;
}

}  // namespace quorvane
