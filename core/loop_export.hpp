// Seamless loops from the window (Shift+L): what the loop dialog asks for,
// checked, and the loop file made from it, through the same movie::writeLoop
// as quorvane-render --loop.
#pragma once

#include <array>
#include <string>

#include "loop.hpp"
#include "progress.hpp"
#include "seed_view.hpp"

namespace quorvane {

// The file formats the dialog offers, by extension, in its order.
inline constexpr std::array<const char*, 3> LOOP_EXTENSIONS{".webp", ".png", ".mp4"};
inline constexpr std::array<int, 5> LOOP_FPS{12, 24, 25, 30, 60};
// The dialog's size at most, at first: a 120-frame loop of 480 x 480 takes
// seconds and makes a file to share.
inline constexpr int LOOP_DEFAULT_SIDE = 480;

// What the loop dialog asks for.
struct LoopRequest {
    image_util::SeedView view;  // what frame 0 shows
    movie::LoopKind kind = movie::LoopKind::Breathe;
    int frames = 120;
    int fps = 30;
    int side = 480;  // square frames of this many pixels a side
    image_util::RenderStyle style;
    std::string path;  // its extension chooses the format
    bool replace = false;
};

// The loop a request makes. Throws std::runtime_error naming the value and
// the reason: an empty path, or what movie::loopFormatOf and
// movie::checkLoop refuse (an unknown extension, a frame count, rate or
// size out of range, cycle without a palette).
movie::LoopSpec loopSpec(const LoopRequest& request);

// Renders the loop into `request.path`, replacing a file there only with
// `replace` (else "PATH: already exists; not replaced"). Throws as
// movie::writeLoop does; `path` then keeps what it held.
void writeLoopRequest(const LoopRequest& request, const image_util::Progress& progress = {});

}  // namespace quorvane
