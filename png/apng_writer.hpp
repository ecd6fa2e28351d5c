// Animated PNG files (png_framing.hpp describes them), frame by frame.
//
// Each frame is the whole picture, compressed exactly as writePngBands
// compresses a still picture (png_writer.hpp): a frame's zlib stream is
// the still picture's, so frame k of an animation decodes to the same
// pixels as the PNG of the same rows. Frames are taken one at a time from
// a band source and compressed on the writer's workers as the rows come,
// so memory holds a few strips of one frame, never the animation.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_output.hpp"
#include "png_chunks.hpp"
#include "png_framing.hpp"
#include "png_writer.hpp"

namespace image_util {

class ApngWriter {
public:
    // Starts a width x height animation of `frames` frames to `out`, each
    // shown for delayNum / delayDen seconds, played for ever; `texts`
    // become its text chunks. Throws as PngFraming::beginAnimation does,
    // and passes on what `out` throws.
    ApngWriter(ByteOutput& out, int width, int height, const std::vector<PngText>& texts, std::uint32_t frames,
               std::uint16_t delayNum, std::uint16_t delayDen);

    // Compresses and writes the next frame, asking `source` for its rows
    // in bands, in order. Throws std::runtime_error naming the output past
    // the last frame, and passes on what `source` and the output throw.
    void addFrame(const BandSource& source);

    // Ends the file. Throws std::runtime_error naming the output when
    // fewer frames were added than it was begun with.
    void finish();

private:
    PngFraming framing_;
    int width_, height_;
    std::uint16_t delayNum_, delayDen_;
};

}  // namespace image_util
