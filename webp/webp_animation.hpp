// Animated WebP files, lossless, looping for ever, written with libwebp's
// animation encoder (WebPAnimEncoder).
//
// The file is a RIFF "WEBP" container (Google's WebP container
// specification): a VP8X chunk with the animation flag and the canvas
// size, an ANIM chunk (background colour, loop count 0: for ever) and one
// ANMF chunk per frame, each holding a lossless VP8L bitstream of the
// frame, or of the rectangle in which it differs from the frame before;
// the decoder puts the canvas back together, so every decoded frame is
// the picture given, pixel for pixel. Frame k starts at
// floor(k * 1000 / fps) milliseconds, the nearest the format's whole
// milliseconds come to a steady rate.
//
// libwebp assembles the file in memory once every frame is in: the encoder
// holds the compressed frames (the file's size) and a few canvases of the
// picture's size as 32-bit pixels, never the raw frames. The file's bytes
// then go to a ByteOutput.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_output.hpp"

namespace webp {

// The largest side a WebP picture has (the format's 14-bit sizes).
inline constexpr int MAX_WEBP_SIDE = 16383;

class WebpAnimation {
public:
    // Starts a width x height animation at `fps` frames a second (1 to
    // 240), written to `out` by finish(). Throws std::runtime_error naming
    // the output and the size or rate when they are out of range.
    WebpAnimation(image_util::ByteOutput& out, int width, int height, int fps);
    ~WebpAnimation();
    WebpAnimation(const WebpAnimation&) = delete;
    WebpAnimation& operator=(const WebpAnimation&) = delete;

    // Encodes the next frame: width * height 8-bit RGB pixels, width * 3
    // bytes a row, the top row first. Throws std::runtime_error naming the
    // output and libwebp's reason when it cannot be encoded.
    void addFrame(const std::uint8_t* rgb);

    // Assembles the file and writes it to the output. Throws
    // std::runtime_error naming the output when no frame was added or
    // libwebp fails, and passes on what the output throws.
    void finish();

private:
    struct State;
    image_util::ByteOutput& out_;
    std::unique_ptr<State> state_;
    int width_, height_, fps_;
    int frames_ = 0;
};

}  // namespace webp
