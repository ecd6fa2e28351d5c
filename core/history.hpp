// The views the user has seen, as a browser keeps pages: one line of steps
// and the position of the one on screen. Back and Forward move along it; a
// new view after Back drops the steps ahead and becomes the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "view_texts.hpp"

namespace quorvane {

class ViewHistory {
public:
    // Steps kept; beyond this the oldest is dropped. A step is 40 bytes, so
    // a full history holds 4 MB, and nobody clicks this far back.
    static constexpr std::size_t MAX_STEPS = 100000;

    // A history of one step, `start`.
    explicit ViewHistory(const image_util::SeedView& start);

    // A history of `steps` (the newest MAX_STEPS of them) with the one at
    // `at` on screen. Throws std::invalid_argument when `steps` is empty or
    // `at` is not one of them.
    ViewHistory(const std::vector<image_util::SeedView>& steps, std::size_t at);

    // Every step, oldest first.
    const std::deque<image_util::SeedView>& steps() const { return steps_; }

    // The view on screen.
    const image_util::SeedView& current() const { return steps_[at_]; }

    // The view Back or Forward would show, or nullptr when there is none.
    const image_util::SeedView* previous() const { return at_ > 0 ? &steps_[at_ - 1] : nullptr; }
    const image_util::SeedView* next() const { return at_ + 1 < steps_.size() ? &steps_[at_ + 1] : nullptr; }

    // Moves to previous() or next(); does nothing when there is none.
    void goBack();
    void goForward();

    // Makes `view` the step after the current one and the current one,
    // dropping the steps ahead, and the oldest when MAX_STEPS are held.
    void push(const image_util::SeedView& view);

    // Step `i` (0 the oldest kept, position() the one on screen); i must be
    // below size().
    const image_util::SeedView& at(std::size_t i) const { return steps_.at(i); }

    std::size_t size() const { return steps_.size(); }
    // Counts every push and move, so that a saver can tell a change.
    std::uint64_t changes() const { return changes_; }
    std::size_t position() const { return at_; }

private:
    std::deque<image_util::SeedView> steps_;
    std::size_t at_ = 0;
    std::uint64_t changes_ = 0;
};

// The windows a movie into `view` may start from: the full window, then
// the windows of the steps before the one on screen that show view.seed,
// oldest first, each once, leaving out view.window. Linear in the steps (a
// hash set of the windows taken), so a full history of one seed is quick.
// Never fails but for std::bad_alloc.
std::vector<image_util::ZoomWindow> movieStarts(const ViewHistory& history, const image_util::SeedView& view);

}  // namespace quorvane
