// Colour cycling on screen: the palette of the picture on screen turns,
// one turn every CYCLE_TURN_MS.
//
// Nothing is rendered again: the luminance of the picture as drawn, kept
// when it was shown (Shown::luminance), is mapped through the palette's
// gradient at each frame's cycle step (palette.hpp), and the grid drawn
// over it, so that every frame is the exact picture of its cycle offset
// step/256, what `quorvane-render --cycle` writes.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "palette.hpp"
#include "render.hpp"

namespace quorvane {

struct Window;

// One turn of the palette, in milliseconds.
inline constexpr int CYCLE_TURN_MS = 8000;
// How often a frame is looked at: each shows the step reached, drawn only
// when it has changed (256 steps a turn: one every 31.25 ms).
inline constexpr int CYCLE_TICK_MS = 10;

class ColourCycling : public QObject {
public:
    explicit ColourCycling(Window& w);

    // Y: starts turning forwards, or stops. Shift+Y: starts turning
    // backwards, or reverses the turning. Throws std::runtime_error when
    // no palette is chosen or the picture's luminance is not at hand.
    void yKey(bool shift);
    // Stops where it is: the step on screen becomes the cycle offset of the
    // view (Explorer::choosePalette), so that what is copied, saved or
    // kept is the frame on screen. Does nothing when not turning.
    void stop();

    bool running() const { return timer_.isActive(); }
    int direction() const { return direction_; }
    // The cycle step of the frame on screen.
    int step() const { return step_; }

    // Shows the frame of step `step` (for stop and tests).
    void showStep(int step);

private:
    void start(int direction);
    void tick();

    Window& w_;
    QTimer timer_;
    QElapsedTimer clock_;
    int startStep_ = 0;
    int direction_ = 1;
    int step_ = 0;
    image_util::Gradient gradient_{};
    image_util::Picture frame_;
};

}  // namespace quorvane
