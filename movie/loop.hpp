// Seamless loops: F frames of a view that end where they began, so that
// played again and again they never jump.
//
// Frame k of a loop of F frames shows the view at time t = k / F of one
// turn, at the view's size and in its style:
//
//   breathe  the view's tree with its colour constants moved along their
//            closed paths (breathe.hpp) to time t. Frame 0 is the still
//            picture, byte for byte, and time 1 would be frame 0 again.
//   cycle    the picture's palette turned by k / F of a turn: the view's
//            palette mapping (palette.hpp) with the cycle step
//            round(256 k / F), halves up, added to the view's own, modulo
//            256. It needs a palette. The picture as drawn is rendered
//            once and kept as its luminance (one byte a pixel); each frame
//            is then one table look-up a pixel, no pixel evaluated again.
//            Frame 0 is the view's picture.
//
// A loop is written as an MP4 file (H.264, through mp4_writer.hpp), a
// lossless animated WebP file (webp_animation.hpp) or an animated PNG
// (apng_writer.hpp); the name's extension chooses. WebP and PNG loops play
// for ever. Frame k alone is a still PNG with the view's text chunks and a
// "Loop" chunk "KIND K/F".
//
// Memory: frames are rendered one at a time and handed to the encoder.
// A cycle loop holds the luminance plane (a byte a pixel) throughout.
// An animated PNG holds a few strips of one frame (png_writer.hpp); an MP4
// or WebP loop one whole frame (3 bytes a pixel) besides its encoder: x264
// keeps a few dozen frames of look-ahead, libwebp the compressed frames
// until the file is assembled and a few canvases of 4 bytes a pixel. No
// format holds F raw frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "png_chunks.hpp"
#include "png_writer.hpp"
#include "progress.hpp"
#include "view_texts.hpp"

namespace movie {

enum class LoopKind { Breathe, Cycle };
enum class LoopFormat { Mp4, Webp, Png };

// Frames a loop has: two at least (one frame does not move), and at most
// a hundred thousand (nearly an hour at 30 frames a second).
inline constexpr int MIN_LOOP_FRAMES = 2;
inline constexpr int MAX_LOOP_FRAMES = 100000;

struct LoopSpec {
    image_util::View view{{}, 800, {}};  // what frame 0 shows, and its size and style
    LoopKind kind = LoopKind::Breathe;
    int frames = 120;
    int fps = 30;
};

// "breathe" or "cycle".
const char* loopKindName(LoopKind kind);

// Reads a loop's kind, "breathe" or "cycle". Throws std::runtime_error
// naming the text and the kinds there are.
LoopKind parseLoopKind(const std::string& text);

// The format a loop's file name asks for: .mp4, .webp or .png, in any
// case. Throws std::runtime_error naming the file and its extension when
// it is none of those.
LoopFormat loopFormatOf(const std::string& path);

// What a loop file of `format` is called in messages: "MP4", ...
const char* loopFormatName(LoopFormat format);

// Checks a loop before any work: frames within MIN_LOOP_FRAMES to
// MAX_LOOP_FRAMES, a rate of 1 to 240, a size the format holds (WebP to
// 16383 a side, MP4 what FFmpeg takes, PNG to MAX_PICTURE_SIZE), and a
// palette for cycle. Throws std::runtime_error naming the value and the
// reason.
void checkLoop(const LoopSpec& spec, LoopFormat format);

// round(256 k / F), halves up, modulo 256: how far frame k of a cycle loop
// of F frames turns the palette beyond the view's own offset.
int loopCycleStep(int k, int frames);

// Reads "K/F", frame K of a loop of F frames: F as checkLoop takes it, K
// from 0 to F - 1. Throws std::runtime_error naming the text and the
// reason.
struct LoopFrameIndex {
    int k = 0;
    int frames = 0;
};
LoopFrameIndex parseLoopFrame(const std::string& text);

// A loop's frames, made one at a time. Grows the view's tree once.
class LoopFrames {
public:
    // Throws std::runtime_error as checkLoop does for the kind, and as
    // genomeTree does for a bred view that does not breed.
    explicit LoopFrames(const LoopSpec& spec);
    ~LoopFrames();
    LoopFrames(const LoopFrames&) = delete;
    LoopFrames& operator=(const LoopFrames&) = delete;

    // The rows of frame k (0 to F - 1; other whole numbers give frame k
    // mod F, so frame F is frame 0), by bands in order; valid while this
    // object lives.
    image_util::BandSource frame(long long k) const;
    // Frame k whole, width * rows * 3 bytes into `rgb`.
    void renderFrame(long long k, std::uint8_t* rgb) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The text chunks of frame k's still PNG: the view's, then "Loop"
// "KIND K/F".
std::vector<image_util::PngText> loopFrameTexts(const LoopSpec& spec, int k);

// Writes the loop to `path` in the format its name asks for, telling
// `progress` the frames done after each. A file at `path` is replaced
// only once the new one is complete, or with `replace` false never
// (image_util::writeNew: "PATH: already exists; not replaced"). Throws
// std::runtime_error naming the path and the reason (checkLoop's, or a
// failed write), Cancelled when `progress` asks to stop; either way
// `path` keeps what it held.
void writeLoop(const std::string& path, const LoopSpec& spec, const image_util::Progress& progress = {},
               bool replace = true);

// Writes frame k of the loop alone to `path` as a still PNG with
// loopFrameTexts, replacing a file there as writeLoop does. Throws as
// writeLoop does, and for k outside 0 to F - 1.
void writeLoopFrame(const std::string& path, const LoopSpec& spec, int k, const image_util::Progress& progress = {},
                    bool replace = true);

}  // namespace movie
