/*
 * Turns the palette of the picture on screen by the clock. yKey starts, reverses or stops the
 * turning; while it runs, the timer calls tick, which works out the step due from the time elapsed
 * and has showStep recolour the kept luminance into frame_ and show it. The explorer's own cycle
 * offset stays as it was until stop hands it the step reached, so a turn has to end through stop
 * for the view to match the screen.
 */
#include "colour_cycling.hpp"

#include <QImage>

#include <stdexcept>

#include "actions.hpp"
#include "explorer.hpp"
#include "filters.hpp"
#include "live_navigation.hpp"
#include "messages.hpp"
#include "number_text.hpp"
#include "window.hpp"

namespace quorvane {

ColourCycling::ColourCycling(Window& w) : w_(w) {
    timer_.setInterval(CYCLE_TICK_MS);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void ColourCycling::yKey(bool shift) {
    if (running()) {
        if (shift) {
            // Reverses from the frame on screen.
            startStep_ = step_;
            direction_ = -direction_;
            // Steps count from this moment. On the old clock, the steps already made would be
            // taken back at once and the picture would jump.
            clock_.restart();
            show_info(w_, direction_ > 0 ? "Colour cycling forwards (Y stops)" : "Colour cycling backwards (Y stops)");
        } else {
            stop();
            show_info(w_, "Colour cycling stopped at " + image_util::NumberText(w_.explorer.cycle()) +
                              " of a turn (Y starts it again)");
        }
        return;
    }
    start(shift ? -1 : 1);
}

void ColourCycling::start(int direction) {
    const std::string& palette = w_.explorer.palette();
    if (palette.empty())
        throw std::runtime_error("colour cycling turns a palette, and none is chosen: P chooses palette 1, "
                                 "Ctrl+Shift+P a palette file");
    if (w_.live->fullScreen() || picture_frame(w_) != QSize(resolution, resolution))
        throw std::runtime_error("colour cycling turns the " + std::to_string(resolution) + " x " +
                                 std::to_string(resolution) + " picture of the window at its opening size, not "
                                 "full screen or a resized picture");
    const std::size_t pixels = static_cast<std::size_t>(resolution) * resolution;
    // showStep writes three bytes to frame_ for each luminance value, and frame_ is sized below
    // for `pixels` of them, so the counts must agree.
    if (w_.shownLuminance.size() != pixels)
        throw std::runtime_error("colour cycling needs the picture at its size of " + std::to_string(resolution) +
                                 " x " + std::to_string(resolution));
    gradient_ = image_util::paletteFromText(palette).gradient;
    frame_ = {resolution, resolution, std::vector<std::uint8_t>(pixels * 3)};
    startStep_ = step_ = image_util::cycleStep(w_.explorer.cycle());
    direction_ = direction;
    clock_.start();
    timer_.start();
    show_info(w_, std::string("Colour cycling ") + (direction > 0 ? "forwards" : "backwards") +
                      ", one turn in 8 s (Y stops, Shift+Y reverses)");
}

void ColourCycling::stop() {
    if (!running()) return;
    timer_.stop();
    w_.explorer.choosePalette(w_.explorer.palette(), step_ / 256.0);
    label_view(w_, w_.explorer.currentView());
}

void ColourCycling::showStep(int step) {
    step_ = ((step % 256) + 256) % 256;
    image_util::mapLuminance(gradient_, step_, w_.shownLuminance.data(), w_.shownLuminance.size(), frame_.rgb.data());
    if (w_.grid_state()) drawLineGridInMemory(frame_);
    show_picture(w_, QImage(frame_.rgb.data(), frame_.width, frame_.height, frame_.width * 3, QImage::Format_RGB888));
}

void ColourCycling::tick() {
    if (w_.busy) return stop();
    // Counted from the start, not added up tick by tick, so a late tick skips steps and the speed
    // holds. After 1000 ms, 32 steps are due; backwards from step 10 that is -22, which the second
    // + 256 brings to 234.
    const long long steps = clock_.elapsed() * 256 / CYCLE_TURN_MS;
    const int step = static_cast<int>(((startStep_ + direction_ * steps) % 256 + 256) % 256);
    if (step != step_) showStep(step);
}

}  // namespace quorvane
