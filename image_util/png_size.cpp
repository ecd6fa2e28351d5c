/*
 * Measures how large a picture's PNG would be without keeping any of its bytes. encodedSizeExceeds
 * runs libpng with a write callback that only counts, and breaks off once the limit is passed.
 * encodedPngBytes deflates the filtered rows with zlib directly and works out the size of the
 * surrounding chunks by arithmetic. Both take their settings from defaultPngEncoding and insist on
 * exactly width * height * 3 bytes of pixels, so they must be kept in step with each other and
 * with the writer.
 */
#include "png_size.hpp"

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <vector>

#include <csetjmp>
#include <stdexcept>

#include "png_writer.hpp"

namespace image_util {

namespace {

// Shared by encodedSizeExceeds and countBytes, which reaches it through libpng's io pointer. The
// passed flag tells a deliberate stop from a real encoding failure, as both leave encode by the
// same jump.
struct Counter {
    std::size_t bytes = 0;
    std::size_t limit = 0;
    bool passed = false;
};

void countBytes(png_structp png, png_bytep, png_size_t length) {
    auto* counter = static_cast<Counter*>(png_get_io_ptr(png));
    counter->bytes += length;
    // A file of exactly the limit does not pass: with a limit of 5000, byte 5001 is the first to
    // stop the encoding. The flag must be set before png_error, which does not return.
    if (counter->bytes > counter->limit) {
        counter->passed = true;
        png_error(png, "limit passed");  // ends the encoding through the setjmp below
    }
}

// Given a null flush function, libpng would install its own, which treats the io pointer as a
// FILE; here that pointer is a Counter.
void noFlush(png_structp) {}
void silentWarning(png_structp, png_const_charp) {}
// libpng requires its error handler not to return, so this goes back to the setjmp in encode and
// drops the message.
[[noreturn]] void jumpBack(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Kept apart from the frame that owns the libpng structs, as setjmp asks.
bool encode(png_structp png, png_infop info, const Picture& picture, Counter& counter) {
    // False means either that the limit was passed or that libpng failed; the caller tells them
    // apart by counter.passed.
    if (setjmp(png_jmpbuf(png))) return false;
    const PngEncoding encoding = defaultPngEncoding();
    png_set_write_fn(png, &counter, countBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, encoding.zlibLevel);
    png_set_compression_strategy(png, encoding.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, encoding.filters);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + stride * static_cast<std::size_t>(y)));
    // Brings out the compressed data still held back and adds IEND, so the count is complete only
    // after this call.
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encodedSizeExceeds(const Picture& picture, std::size_t limit) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
        throw std::runtime_error("cannot measure the PNG size of an empty or malformed picture");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpBack, silentWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Counter counter;
    counter.limit = limit;
    const bool finished = png && info && encode(png, info, picture, counter);
    png_destroy_write_struct(&png, &info);
    // Tested before finished, because a stop at the limit also makes encode return false and would
    // otherwise be reported as a libpng failure.
    if (counter.passed) return true;
    if (!finished) throw std::runtime_error("libpng could not encode the picture to measure its size");
    return counter.bytes > limit;
}

std::size_t encodedPngBytes(const Picture& picture) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
        throw std::runtime_error("cannot measure the PNG size of an empty or malformed picture");
    // libpng's stream: the filtered rows deflated in one go, with the
    // program's settings; Paeth on every row but for a picture one pixel
    // wide or one row high, where libpng leaves filtering out. Deflate's
    // output does not depend on the zlib wrapper, so a raw stream gives the
    // same bytes without computing the checksum.
    const PngEncoding encoding = defaultPngEncoding();
    const bool paeth = picture.width > 1 && picture.height > 1;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    z_stream z{};
    if (deflateInit2(&z, encoding.zlibLevel, Z_DEFLATED, -15, 8, encoding.strategy) != Z_OK) throw std::bad_alloc();
    // Releases zlib's memory on the normal return as well as when the loop throws.
    struct Ender {
        z_stream& z;
        ~Ender() { deflateEnd(&z); }
    } ender{z};
    // One row at a time is filtered and compressed. The zeros stand in for the row above the first
    // one, and out is overwritten on each pass since only its fill level matters.
    std::vector<std::uint8_t> filtered(stride + 1), zeros(stride, 0), out(std::size_t{64} << 10);
    // The filter type byte, 4 for Paeth and 0 for none. It is set once, as each row is written
    // from the second byte on.
    filtered[0] = paeth ? 4 : 0;
    std::size_t compressed = 0;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.rgb.data() + stride * static_cast<std::size_t>(y);
        if (paeth)
            paethFilter(row, y == 0 ? zeros.data() : row - stride, filtered.data() + 1, stride);
        else
            std::memcpy(filtered.data() + 1, row, stride);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered.size());
        const int flush = y + 1 == picture.height ? Z_FINISH : Z_NO_FLUSH;
        int status;
        // One call may not be enough: the input must be used up, and on the last row deflate must
        // also report the end of the stream, since the remaining output can exceed the 64 KiB
        // buffer.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib failed to measure the PNG size");
            compressed += out.size() - z.avail_out;
        } while (z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    // Signature, IHDR, the zlib header, data and checksum in IDAT chunks of
    // libpng's 8192 bytes, IEND.
    constexpr std::size_t SIGNATURE = 8, IHDR = 12 + 13, IEND = 12, CHUNK = 12, IDAT_BYTES = 8192;
    // The zlib header takes 2 bytes and the closing adler-32 takes 4.
    const std::size_t stream = 2 + compressed + 4;
    // The division rounds up to whole IDAT chunks, each costing 12 bytes of length, type and CRC.
    // With 10000 compressed bytes the stream is 10006, which needs 2 chunks: 8 + 25 + 10006 + 24 +
    // 12 = 10075.
    return SIGNATURE + IHDR + stream + (stream + IDAT_BYTES - 1) / IDAT_BYTES * CHUNK + IEND;
}

}  // namespace image_util
