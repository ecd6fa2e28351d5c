#include "png_framing.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace image_util {

namespace {

// Bytes gathered before they are handed to the output: few enough that the
// buffer's fresh pages cost little (each is a page fault), enough that the
// system calls of a file do too.
constexpr std::size_t WRITE_BYTES = 64 << 10;

// The zlib header of the stream: deflate with a 32 KiB window, the fast
// level, and no preset dictionary. For 16 KiB of rows or less the window
// it names is the smallest at least twice the data, as libpng writes it.
std::array<std::uint8_t, 2> zlibHeader(std::size_t rawBytes) {
    unsigned cinfo = 7;  // log2(window) - 8
    if (rawBytes <= 16384)
        while (cinfo > 0 && rawBytes <= (1u << (cinfo + 7))) --cinfo;
    const unsigned cmf = cinfo << 4 | 8;        // method 8: deflate
    const unsigned flg = 31 - (cmf << 8) % 31;  // level 0 (fastest), check bits
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

std::size_t pngRawBytes(int width, int height) {
    return static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 3);
}

PngFraming::PngFraming(ByteOutput& out) : out_(out) { buffer_.reserve(WRITE_BYTES + IDAT_BYTES + 64); }

void PngFraming::begin(int width, int height, const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::runtime_error(out_.name() + ": cannot write a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " picture");
    appendPngHeader(buffer_, out_.name(), width, height, texts, pixelsPerMetre);
    const auto header = zlibHeader(pngRawBytes(width, height));
    stream(header.data(), header.size());
}

void PngFraming::stream(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        const std::size_t take = std::min(n, IDAT_BYTES - idat_.size());
        idat_.insert(idat_.end(), data, data + take);
        data += take;
        n -= take;
        if (idat_.size() == IDAT_BYTES) dataChunk();
    }
}

// The data gathered, as an IDAT chunk (the picture's, or an animation's
// first frame's) or an fdAT chunk (a later frame's).
void PngFraming::dataChunk() {
    if (!animated_ || framesDone_ == 0) {
        chunk("IDAT", idat_.data(), idat_.size());
    } else {
        std::vector<std::uint8_t> data;
        data.reserve(4 + idat_.size());
        put32(data, sequence_++);
        data.insert(data.end(), idat_.begin(), idat_.end());
        chunk("fdAT", data.data(), data.size());
    }
    idat_.clear();
}

void PngFraming::endStream(std::uint32_t adler) {
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    stream(sum, 4);
    if (!idat_.empty()) dataChunk();
}

void PngFraming::finish(std::uint32_t adler) {
    endStream(adler);
    chunk("IEND", nullptr, 0);
    flush();
}

void PngFraming::beginAnimation(int width, int height, const std::vector<PngText>& texts, std::uint32_t frames,
                                std::uint32_t plays) {
    if (frames < 1 || frames > 0x7FFFFFFF)
        throw std::runtime_error(out_.name() + ": cannot write an animation of " + std::to_string(frames) +
                                 " frames");
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::runtime_error(out_.name() + ": cannot write a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " picture");
    appendPngHeader(buffer_, out_.name(), width, height, texts);
    std::vector<std::uint8_t> actl;
    put32(actl, frames);
    put32(actl, plays);
    chunk("acTL", actl.data(), actl.size());
    width_ = width;
    height_ = height;
    frames_ = frames;
    animated_ = true;
}

void PngFraming::beginFrame(std::uint16_t delayNum, std::uint16_t delayDen) {
    if (!animated_ || inFrame_ || framesDone_ == frames_)
        throw std::runtime_error(out_.name() + ": a frame past the " + std::to_string(frames_) +
                                 " the animation was begun with");
    if (delayDen == 0) throw std::runtime_error(out_.name() + ": a frame delay with denominator 0");
    std::vector<std::uint8_t> fctl;
    put32(fctl, sequence_++);
    put32(fctl, static_cast<std::uint32_t>(width_));
    put32(fctl, static_cast<std::uint32_t>(height_));
    put32(fctl, 0);
    put32(fctl, 0);
    for (const std::uint16_t v : {delayNum, delayDen}) {
        fctl.push_back(static_cast<std::uint8_t>(v >> 8));
        fctl.push_back(static_cast<std::uint8_t>(v));
    }
    fctl.push_back(0);  // dispose: none
    fctl.push_back(0);  // blend: source
    chunk("fcTL", fctl.data(), fctl.size());
    inFrame_ = true;
    const auto header = zlibHeader(pngRawBytes(width_, height_));
    stream(header.data(), header.size());
}

void PngFraming::endFrame(std::uint32_t adler) {
    if (!inFrame_) throw std::runtime_error(out_.name() + ": a frame ended that was not begun");
    endStream(adler);
    inFrame_ = false;
    ++framesDone_;
}

void PngFraming::finish() {
    if (!animated_ || inFrame_ || framesDone_ != frames_)
        throw std::runtime_error(out_.name() + ": the animation ends after " + std::to_string(framesDone_) + " of " +
                                 std::to_string(frames_) + " frames");
    chunk("IEND", nullptr, 0);
    flush();
}

void PngFraming::chunk(const char* type, const std::uint8_t* data, std::size_t n) {
    appendChunk(buffer_, type, data, n);
    if (buffer_.size() >= WRITE_BYTES) flush();
}

void PngFraming::flush() {
    out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

}  // namespace image_util
