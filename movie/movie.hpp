// Zoom movies: the frames of a path from a start view to an end view of one
// seed (see movie_path.hpp), rendered into an MP4 file or into a folder of
// PNG files, and PNG frames joined into an MP4 file.
//
// Frame k of a movie is the picture of the seed over movieWindow(start,
// end, frames, k) at the movie's size (a W x H frame widens that window as
// picture_shape.hpp says), exactly what quorvane-render makes for that view: the same pixels on every machine, so that frames rendered
// in separate runs, on separate machines, are the same files as frames
// rendered in one run. A folder of frames holds frame_00000.png,
// frame_00001.png, ... (five digits, more for movies beyond 100000
// frames), each with its view's text chunks and a "Frame" chunk "K/F".
#pragma once

#include <string>

#include "geometry.hpp"
#include "mp4_limits.hpp"
#include "progress.hpp"
#include "view_texts.hpp"

namespace movie {

struct MovieSpec {
    // The last frame's view: the seed, the window the movie ends at, the
    // frame size (view.height set: frames that are not square,
    // picture_shape.hpp) and the style every frame is rendered in.
    image_util::View view{{}, 1080, {}};
    image_util::ZoomWindow start = image_util::FULL_WINDOW;  // the first frame's window
    int frames = 300;
    int fps = 30;

    int width() const { return view.width(); }
    int rows() const { return view.rows(); }
    friend bool operator==(const MovieSpec&, const MovieSpec&) = default;
};

// The movie of `frames` frames at `fps` frames a second from `start` (a
// window of the same seed) to `view`, at the view's size and in its style.
// Never fails; writeMovie and writeMovieFrames check what they are given.
MovieSpec zoomMovie(const image_util::View& view, const image_util::ZoomWindow& start, int frames, int fps);

// Frames [first, last) of a movie of `frames` frames.
struct FrameRange {
    int first = 0;
    int last = 0;
    int frames = 0;
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// The most frames a movie has: an hour at 240 frames a second.
inline constexpr int MAX_FRAMES = 864000;

// Reads "F" (all F frames) or "A:B/F" (frames A to B - 1 of F). Throws
// std::runtime_error naming the text and the reason: not of that form,
// F outside 1 ... MAX_FRAMES, or not 0 <= A < B <= F.
FrameRange parseFrameRange(const std::string& text);

// "frame_00042.png" for k = 42.
std::string frameFileName(int k);

// Renders every frame of `spec` into an MP4 file at `path` (see
// mp4_writer.hpp), replacing any file there. `progress` is told the frames
// done after each frame. Throws std::runtime_error naming the path and the
// reason when it cannot be written, Cancelled when `progress` asks to stop;
// either way no file is left at `path` and an earlier file there is kept.
// Without `replace` it never replaces anything (image_util::writeNew):
// anything at `path`, or appearing there meanwhile, is refused as "PATH:
// already exists; not replaced".
void writeMovie(const std::string& path, const MovieSpec& spec, const image_util::Progress& progress = {},
                bool replace = true);

// Renders frames [range.first, range.last) of `spec` (range.frames must be
// spec.frames) as PNG files into `folder`, which must exist, replacing
// files of the same names. Each frame is written under a temporary name
// and renamed into place, so a frame file is always whole. `progress` is
// told the frames done after each frame. Throws std::runtime_error naming
// the file and the reason, or Cancelled; frames finished before stay.
void writeMovieFrames(const std::string& folder, const MovieSpec& spec, const FrameRange& range,
                      const image_util::Progress& progress = {});

// Joins the frames in `folder` (frame_00000.png upwards, every number
// present, all of one size) into an MP4 file at `path` at `fps` frames a
// second. Throws std::runtime_error naming the folder or file and the
// reason (no frames, a missing number, a frame of another size, an
// unreadable frame, a failed write), or Cancelled; no file is left at
// `path` then.
void joinFrames(const std::string& folder, const std::string& path, int fps,
                const image_util::Progress& progress = {});

}  // namespace movie
