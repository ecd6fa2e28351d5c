#include "strip_compressor.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "png_writer.hpp"
#include "run_deflate.hpp"

namespace image_util {

namespace {

// Run-length matching with the Paeth filter on every row. A flat colour at
// 800 x 800 then encodes into about 3300 bytes (zlib's default strategy
// needs over 10000 at its fast levels), a rich picture into about 190 KB,
// in a third of the time of libpng's defaults. New Image judges plainness
// by the size of this file (5000 bytes or fewer is too plain), so these
// settings are part of the program's behaviour: change them only together
// with that threshold.
constexpr int ZLIB_LEVEL = 1;
constexpr int ZLIB_STRATEGY = Z_RLE;
// libpng's filter flag for Paeth alone (its PNG_FILTER_PAETH): what
// PngEncoding::filters holds, not the filter type byte of a row.
constexpr int PAETH_FILTER_FLAG = 0x80;

}  // namespace

PngEncoding defaultPngEncoding() { return {ZLIB_LEVEL, ZLIB_STRATEGY, PAETH_FILTER_FLAG}; }

std::size_t stripCapacity(std::size_t rawBytes) {
    return std::max<std::size_t>(deflateBound(nullptr, static_cast<uLong>(rawBytes)), runDeflateBound(rawBytes)) + 256;
}

StripCompressor::StripCompressor(std::uint8_t* arena, bool runs, const png_kernels::Table& kernels, Isa isa,
                                 std::uint8_t* filtered)
    : arena_{arena, 0}, runs_(runs), kernels_(kernels), isa_(isa), strip_(filtered) {
    if (runs_) return;
    z_.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
        Arena& a = *static_cast<Arena*>(opaque);
        const std::size_t bytes = (static_cast<std::size_t>(items) * size + 63) / 64 * 64;
        if (a.used + bytes <= ZLIB_ARENA_BYTES) {
            a.used += bytes;
            return a.base + a.used - bytes;
        }
        return std::calloc(items, size);  // more than zlib needs today
    };
    z_.zfree = [](voidpf opaque, voidpf p) {
        const Arena& a = *static_cast<Arena*>(opaque);
        if (p < a.base || p >= a.base + ZLIB_ARENA_BYTES) std::free(p);
    };
    z_.opaque = &arena_;
    if (deflateInit2(&z_, ZLIB_LEVEL, Z_DEFLATED, -15, 8, ZLIB_STRATEGY) != Z_OK) throw std::bad_alloc();
}

StripCompressor::~StripCompressor() {
    if (!runs_) deflateEnd(&z_);
}

void StripCompressor::begin(StripOutput& out, std::uint8_t filter) {
    if (!runs_) deflateReset(&z_);
    filter_ = filter;
    out_ = &out;
    out.used = 0;
    out.adler = 1;
    out.rawBytes = 0;
}

void StripCompressor::rows(const std::uint8_t* above, const std::uint8_t* rgb, int rows, std::size_t stride) {
    if (!runs_ && filtered_.size() < stride + 1) filtered_.resize(stride + 1);
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* into = runs_ ? strip_ + out_->rawBytes : filtered_.data();
        into[0] = filter_;
        const std::uint8_t* row = rgb + static_cast<std::size_t>(r) * stride;
        if (filter_ == FILTER_PAETH) {
            const std::uint8_t* prev = r == 0 ? above : row - stride;
            into[1] = static_cast<std::uint8_t>(row[0] - prev[0]);
            if (stride > 1) into[2] = static_cast<std::uint8_t>(row[1] - prev[1]);
            if (stride > 2) into[3] = static_cast<std::uint8_t>(row[2] - prev[2]);
            if (stride > 3) kernels_.paeth(row, prev, into + 1, stride);
        } else {
            std::memcpy(into + 1, row, stride);
        }
        out_->adler = kernels_.adler32(out_->adler, into, stride + 1);
        out_->rawBytes += stride + 1;
        if (!runs_) compress(into, stride + 1, Z_NO_FLUSH);
    }
}

void StripCompressor::end(bool last) {
    if (runs_) {
        out_->used = runDeflate(strip_, out_->rawBytes, last, out_->buffer->data(), isa_);
        return;
    }
    compress(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
}

void StripCompressor::compress(const std::uint8_t* data, std::size_t n, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out_->buffer->data() + out_->used;
    z_.avail_out = static_cast<uInt>(out_->buffer->size() - out_->used);
    const uInt room = z_.avail_out;
    const int status = deflate(&z_, flush);
    out_->used += room - z_.avail_out;
    // The room is zlib's bound for the strip, so everything fits.
    const bool finished = flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
    if (!finished || z_.avail_in != 0 || z_.avail_out == 0)
        throw std::runtime_error(std::string("zlib: compressing a strip failed (") + (z_.msg ? z_.msg : "no room") +
                                 ")");
}

}  // namespace image_util
