// Posters and clips: what the export and movie dialogs offer and make,
// without the dialogs. Nothing here draws or needs the window toolkit.
//
// A poster is the current view at any width and height (picture_shape.hpp
// says which part of the plane a W x H picture shows), with a print
// resolution, supersampled and thresholded when asked. A clip is a zoom
// movie (movie.hpp) of one of a few shapes, any length and frame rate,
// from the full window or an earlier view of the history to the current
// view. Both are named after their view by default:
//
//     <seed>@<first 8 hex digits of FNV-1a 64 of the view text>.png (.mp4)
//
// The same view always gives the same name, other views of the seed other
// names. FNV-1a 64
// (offset basis 0xcbf29ce484222325, prime 0x100000001b3, over the bytes of
// the view text) is stable across machines, compilers and runs; the first
// 8 hex digits are the hash's 32 high bits, in lower case.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "breeding.hpp"
#include "geometry.hpp"
#include "movie.hpp"
#include "picture_shape.hpp"
#include "progress.hpp"
#include "view_texts.hpp"

namespace quorvane {

// The one FNV-1a hash, the one that keys bred children, names files too.
using image_util::fnv1a64;

// "<seed>@<8 hex digits>" for `view` (see above). Never fails.
std::string viewFileStem(const image_util::SeedView& view);

// The longest side a poster or a clip has when made in the window.
inline constexpr int MAX_EXPORT_SIDE = image_util::MAX_PICTURE_SIZE;

// A size the export dialog offers. `dpi` is the print resolution it is
// meant for (0: none in particular).
struct SizePreset {
    const char* name;
    int width;
    int height;
    int dpi;
};

// A-series paper at 300 dpi: millimetres / 25.4 * 300, rounded.
inline constexpr std::array<SizePreset, 16> POSTER_PRESETS{{
    {"Square 1080", 1080, 1080, 0},
    {"Square 2560", 2560, 2560, 0},
    {"Square 4096", 4096, 4096, 0},
    {"Square 8192", 8192, 8192, 0},
    {"Square 16384", 16384, 16384, 0},
    {"3:2 landscape", 6000, 4000, 0},
    {"2:3 portrait", 4000, 6000, 0},
    {"4:5 portrait", 4000, 5000, 0},
    {"A4 portrait, 300 dpi", 2480, 3508, 300},
    {"A4 landscape, 300 dpi", 3508, 2480, 300},
    {"A3 portrait, 300 dpi", 3508, 4961, 300},
    {"A3 landscape, 300 dpi", 4961, 3508, 300},
    {"A2 portrait, 300 dpi", 4961, 7016, 300},
    {"A2 landscape, 300 dpi", 7016, 4961, 300},
    {"16:9 3840 \u00d7 2160", 3840, 2160, 0},
    {"9:16 1080 \u00d7 1920", 1080, 1920, 0},
}};

// What the export dialog asks for.
struct PosterRequest {
    image_util::SeedView view;
    int width = 1080;
    int height = 1080;
    int dpi = 0;  // 0: no print resolution in the file
    image_util::RenderStyle style;
    std::string path;      // where the file goes
    bool replace = false;  // the user agreed to replace a file at `path`
};

// Checks a request. Throws std::runtime_error naming the value and the
// reason: a side outside 1 to MAX_EXPORT_SIDE, a dpi outside 0 and MIN_DPI
// to MAX_DPI, a supersample outside 1 to MAX_SUPERSAMPLE, an empty path.
void checkPoster(const PosterRequest& request);

// Renders the poster a band of rows at a time into `request.path`; the
// file appears only when complete. Without `replace`, a file that is at
// the path when the poster is complete (even one made meanwhile) is kept
// and the poster refused. Throws std::runtime_error naming the path and
// the reason (as checkPoster, "already exists", or the system's), or
// image_util::Cancelled when `progress` asks to stop; in every failure no
// new file is left and a file at the path keeps what it held.
void writePoster(const PosterRequest& request, const image_util::Progress& progress = {});

// The shapes a clip can take, width to height.
struct ClipShape {
    const char* name;
    int across;
    int down;
};
inline constexpr std::array<ClipShape, 4> CLIP_SHAPES{{{"1:1", 1, 1}, {"16:9", 16, 9}, {"9:16", 9, 16},
                                                       {"4:5", 4, 5}}};
inline constexpr std::array<int, 4> CLIP_FPS{24, 25, 30, 60};
// The longest clip the dialog makes, in seconds.
inline constexpr int MAX_CLIP_SECONDS = 600;

// The frame size of a clip of `shape` whose shorter side is `side`: the
// longer side in proportion, rounded to the nearest pixel. Throws
// std::runtime_error when a side would fall outside 1 to MAX_EXPORT_SIDE.
image_util::PictureSize clipSize(const ClipShape& shape, int side);

// What the movie dialog asks for.
struct ClipRequest {
    image_util::SeedView view;  // the seed and the window the clip ends at
    image_util::ZoomWindow start = image_util::FULL_WINDOW;
    ClipShape shape = CLIP_SHAPES[0];
    int side = 1080;  // the shorter side
    int seconds = 10;
    int fps = 30;
    image_util::RenderStyle style;
    std::string path;
    bool replace = false;
};

// The movie a request makes: seconds * fps frames at clipSize. Throws
// std::runtime_error naming the value and the reason: a size as clipSize,
// seconds outside 1 to MAX_CLIP_SECONDS, a rate not in CLIP_FPS, a
// supersample outside 1 to MAX_SUPERSAMPLE, start and end the same window
// (the movie would stand still), or an empty path.
movie::MovieSpec clipSpec(const ClipRequest& request);

// Renders the clip into `request.path` as writePoster does a poster (the
// same refusal to replace without `replace`, the same failures).
void writeClip(const ClipRequest& request, const image_util::Progress& progress = {});

// Puts a file made by `write(where)` at `path`: replacing what is there
// when `replace` is set, else only when nothing is there once it is
// complete. Throws as writePoster.
void writeNew(const std::string& path, bool replace, const std::function<void(const std::string& where)>& write);

// Runs `check`, a request's check; its refusal (std::runtime_error) is
// thrown again naming the file and what it would have made: "PATH: cannot
// make WHAT: reason".
void checkFor(const std::string& path, const char* what, const std::function<void()>& check);

}  // namespace quorvane
