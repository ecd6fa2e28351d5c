// The PNG files the writer makes, byte by byte (integers big-endian), and
// the one framing of them that every writer uses, the joining of parts
// included:
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      data length (4 bytes), type (4 letters), data, and the
//              CRC-32 of type and data (png_chunks.hpp)
//   IHDR       width (4), height (4), bit depth 8, colour type 2 (RGB),
//              compression 0, filter method 0, no interlacing
//   pHYs       only when a print resolution is asked for: pixels per
//              metre across (4), down (4), unit 1 (the metre)
//   tEXt       one per text: keyword, a zero byte, the text (no end mark)
//   IDAT ...   the zlib stream (strip_compressor.hpp), cut into chunks of
//              IDAT_BYTES (the last one shorter)
//   IEND       no data
//
// An animated PNG (APNG) is the same file with its frames' chunks between
// the texts and IEND. Programs that know no APNG show the first frame,
// which is the file's picture:
//
//   acTL       after the texts: the number of frames (4) and how many
//              times to play them (4; 0: for ever)
//   then per frame, in order:
//   fcTL       sequence number (4), width (4), height (4), x offset (4),
//              y offset (4): every frame the whole picture, at 0, 0;
//              delay numerator (2) and denominator (2): the frame is
//              shown for num/den seconds; dispose op (1) 0 (none), blend
//              op (1) 0 (source: the frame replaces the canvas)
//   IDAT ...   the first frame's zlib stream, as above
//   fdAT ...   every later frame's: a sequence number (4), then the next
//              piece of its zlib stream, cut as IDAT is
//
// Sequence numbers count fcTL and fdAT chunks together from 0, in the
// order they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_output.hpp"
#include "png_chunks.hpp"

namespace image_util {

// libpng's chunk size for the compressed data; kept so that pictures of a
// single strip (every picture the window shows) are the same files, to the
// byte, as libpng's, and so New Image, which judges pictures by their
// file's size, passes over the same seeds.
inline constexpr std::size_t IDAT_BYTES = 8192;

// A PNG file on its way to a byte output: begin(), the zlib stream's
// middle with stream(), finish(). Bytes are gathered and handed to the
// output in pieces of about WRITE_BYTES. Whatever the output throws is
// passed on; what it was handed stays with it.
class PngFraming {
public:
    explicit PngFraming(ByteOutput& out);
    PngFraming(const PngFraming&) = delete;
    PngFraming& operator=(const PngFraming&) = delete;

    // The signature, IHDR, pHYs when `pixelsPerMetre` is above 0, the
    // texts, and the zlib stream's header. Throws std::runtime_error naming
    // the output for a size outside 1 .. 2^31 - 1 (2^29 - 1 across) and for
    // the faults appendPngHeader names.
    void begin(int width, int height, const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre = 0);
    // Appends raw deflate data of the zlib stream, cut into IDAT chunks.
    void stream(const std::uint8_t* data, std::size_t n);
    // Ends the zlib stream with `adler`, the Adler-32 of every filtered
    // row, then the last IDAT and IEND, and hands everything left over.
    void finish(std::uint32_t adler);

    // An animated picture: begin() as above with the acTL chunk after the
    // texts, for `frames` frames (1 to 2^31 - 1) played `plays` times (0:
    // for ever); then each frame's beginFrame(), stream() and endFrame();
    // then finish() with no frame open. Throws std::runtime_error naming
    // the output for a frame count out of range, a delay denominator of 0,
    // or more or fewer frames than begun with.
    void beginAnimation(int width, int height, const std::vector<PngText>& texts, std::uint32_t frames,
                        std::uint32_t plays = 0);
    // The next frame's fcTL, shown for delayNum / delayDen seconds, and its
    // zlib stream's header.
    void beginFrame(std::uint16_t delayNum, std::uint16_t delayDen);
    // Ends the frame's zlib stream with `adler` and its last data chunk.
    void endFrame(std::uint32_t adler);
    // IEND after the last frame, and everything left over.
    void finish();

private:
    void chunk(const char* type, const std::uint8_t* data, std::size_t n);
    void dataChunk();
    void endStream(std::uint32_t adler);
    void flush();

    ByteOutput& out_;
    std::vector<std::uint8_t> buffer_, idat_;
    int width_ = 0, height_ = 0;
    // Of an animated picture: the frames begun with and done, the next
    // sequence number, whether a frame is open.
    std::uint32_t frames_ = 0, framesDone_ = 0, sequence_ = 0;
    bool animated_ = false, inFrame_ = false;
};

// Raw bytes (filter bytes and rows) of a width x height picture. Never
// fails.
std::size_t pngRawBytes(int width, int height);

}  // namespace image_util
