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

namespace movie {

struct MovieSpec {
    double seed = 0;
    image_util::ZoomWindow start = image_util::FULL_WINDOW;
    image_util::ZoomWindow end = image_util::FULL_WINDOW;
    int frames = 300;
    int size = 1080;        // pixels along each side of a frame; its width when `height` is set
    int supersample = 1;    // see supersample.hpp
    bool thresholded = false;
    int fps = 30;
    int height = 0;         // rows of frames that are not square (picture_shape.hpp); 0: `size` rows

    int width() const { return size; }
    int rows() const { return height > 0 ? height : size; }
};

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
