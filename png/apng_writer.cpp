/*
 * Feeds pictures to the PNG framing one frame at a time: its opening, the compressed strips as
 * they come, then its end.
 */
#include "apng_writer.hpp"

namespace image_util {

ApngWriter::ApngWriter(ByteOutput& out, int width, int height, const std::vector<PngText>& texts,
                       std::uint32_t frames, std::uint16_t delayNum, std::uint16_t delayDen)
    : framing_(out), width_(width), height_(height), delayNum_(delayNum), delayDen_(delayDen) {
    framing_.beginAnimation(width, height, texts, frames);
}

void ApngWriter::addFrame(const BandSource& source) {
    framing_.beginFrame(delayNum_, delayDen_);
    // The checksum belongs to the whole picture, so endFrame can have it only after the last
    // strip.
    const std::uint32_t adler = compressPngStrips(
        width_, height_, 0, pngStripCount(width_, height_), source,
        [&](const std::uint8_t* data, std::size_t bytes) { framing_.stream(data, bytes); });
    framing_.endFrame(adler);
}

void ApngWriter::finish() { framing_.finish(); }

}  // namespace image_util
