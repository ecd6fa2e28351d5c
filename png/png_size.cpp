#include "png_size.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_kernels.hpp"
#include "png_writer.hpp"

namespace image_util {

namespace {

// The file libpng writes with the program's settings (png_writer.hpp's
// defaultPngEncoding): the signature, IHDR, the zlib stream in IDAT chunks
// of libpng's 8192 bytes, IEND. The stream is a 2-byte header, the deflate
// data and the Adler-32 of the filtered rows; deflate's output does not
// depend on the zlib wrapper, so a raw stream gives the same data without
// the checksum. The file's size only grows with the deflate data.
std::size_t fileBytes(std::size_t deflated) {
    constexpr std::size_t SIGNATURE = 8, IHDR = 12 + 13, IEND = 12, CHUNK = 12, IDAT_BYTES = 8192;
    const std::size_t stream = 2 + deflated + 4;
    return SIGNATURE + IHDR + stream + (stream + IDAT_BYTES - 1) / IDAT_BYTES * CHUNK + IEND;
}

// The file's size, counted as the rows are compressed, `bandRows` rows of
// `source` at a time; stops asking for rows once the count passes `limit`
// and then returns a number above it.
std::size_t countFileBytes(int width, int height, const BandSource& source, int bandRows, std::size_t limit) {
    if (width < 1 || height < 1 || bandRows < 1)
        throw std::runtime_error("cannot measure the PNG size of a picture of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels in bands of " + std::to_string(bandRows) + " rows");
    // libpng's rows: Paeth on every row but for a picture one pixel wide or
    // one row high, where libpng leaves filtering out.
    const PngEncoding encoding = defaultPngEncoding();
    const bool paeth = width > 1 && height > 1;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    z_stream z{};
    if (deflateInit2(&z, encoding.zlibLevel, Z_DEFLATED, -15, 8, encoding.strategy) != Z_OK) throw std::bad_alloc();
    struct Ender {
        z_stream& z;
        ~Ender() { deflateEnd(&z); }
    } ender{z};
    const int band = std::min(bandRows, height);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(band)), above(stride, 0), filtered(stride + 1),
        out(std::size_t{64} << 10);
    filtered[0] = paeth ? 4 : 0;
    std::size_t deflated = 0;
    for (int y0 = 0; y0 < height; y0 += band) {
        const int y1 = std::min(height, y0 + band);
        source(y0, y1, rows.data());
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = rows.data() + stride * static_cast<std::size_t>(y - y0);
            const std::uint8_t* prev = y == y0 ? above.data() : row - stride;
            if (paeth)
                paethFilter(row, prev, filtered.data() + 1, stride);
            else
                std::memcpy(filtered.data() + 1, row, stride);
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(filtered.size());
            const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
            int status;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                status = deflate(&z, flush);
                if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib failed to measure the PNG size");
                deflated += out.size() - z.avail_out;
            } while (z.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            if (fileBytes(deflated) > limit) return fileBytes(deflated);
        }
        std::memcpy(above.data(), rows.data() + stride * static_cast<std::size_t>(y1 - 1 - y0), stride);
    }
    return fileBytes(deflated);
}

void checkPicture(const Picture& picture) {
    if (picture.width < 1 || picture.height < 1 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3)
        throw std::runtime_error("cannot measure the PNG size of an empty or malformed picture");
}

// The picture's rows, handed over as they are.
BandSource rowsOf(const Picture& picture) {
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    return [&picture, stride](int y0, int y1, std::uint8_t* rgb) {
        std::copy_n(picture.rgb.data() + stride * static_cast<std::size_t>(y0),
                    stride * static_cast<std::size_t>(y1 - y0), rgb);
    };
}

// Rows handed to the counter at a time from a picture in memory: enough
// that copying them costs nothing beside compressing them.
constexpr int PICTURE_BAND_ROWS = 16;

}  // namespace

bool encodedSizeExceeds(const Picture& picture, std::size_t limit) {
    checkPicture(picture);
    return countFileBytes(picture.width, picture.height, rowsOf(picture), PICTURE_BAND_ROWS, limit) > limit;
}

bool encodedSizeExceeds(int width, int height, const BandSource& source, int bandRows, std::size_t limit) {
    return countFileBytes(width, height, source, bandRows, limit) > limit;
}

std::size_t encodedPngBytes(const Picture& picture) {
    checkPicture(picture);
    return countFileBytes(picture.width, picture.height, rowsOf(picture), PICTURE_BAND_ROWS,
                          std::numeric_limits<std::size_t>::max());
}

}  // namespace image_util
