/*
 * Inflates the compressed data of a range of PNG strips piece by piece and holds it to what the
 * picture's size dictates. The constructor derives the row size and the byte total from a
 * StripPlan; feed() then inflates into one fixed buffer and passes the output to rows(), which
 * counts it, sums it and copies out the first and last row. finish() belongs after the last
 * feed(), as it judges the ending by the state zlib stopped in. Two free functions bound the
 * compressed size and build a filtered row for comparison.
 */
#include "strip_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "png_kernels.hpp"
#include "png_writer.hpp"
#include "strip_compressor.hpp"

namespace image_util {

namespace {

// Inflated bytes looked at a time.
constexpr std::size_t OUT_BYTES = 256 << 10;

// inflate's data_type after a return: the bits it holds of the next byte,
// whether it is in the final block, and whether it stopped between blocks.
constexpr int HELD_BITS = 63, IN_FINAL_BLOCK = 64, BETWEEN_BLOCKS = 128;

StripPlan checkedPlan(int width, int height, int firstStrip, int endStrip) {
    // The limit on width keeps 4 * width, and so a row's 3 * width + 1 bytes, within an int.
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::invalid_argument("no strips of a " + std::to_string(width) + " x " + std::to_string(height) +
                                    " picture");
    const StripPlan plan(width, height, pngStripRows(width));
    // Empty ranges are refused too, so a StripCheck expects at least one row and rows() can
    // subtract rowBytes_ from expected_.
    if (firstStrip < 0 || firstStrip >= endStrip || endStrip > plan.strips)
        throw std::invalid_argument("strips " + std::to_string(firstStrip) + " to " + std::to_string(endStrip) +
                                    " are not a range of the " + std::to_string(plan.strips) + " strips of a " +
                                    std::to_string(width) + " x " + std::to_string(height) + " picture");
    return plan;
}

std::string rowsText(std::uint64_t rows) { return std::to_string(rows) + (rows == 1 ? " row" : " rows"); }

}  // namespace

std::uint64_t pngStripsMaxBytes(int width, int height, int firstStrip, int endStrip) {
    const StripPlan plan = checkedPlan(width, height, firstStrip, endStrip);
    std::uint64_t bytes = 0;
    for (int s = firstStrip; s < endStrip; ++s) {
        // The picture's last strip may be short: with 100 rows in strips of 64, strip 0 has 64 and
        // strip 1 has min(64, 36) = 36.
        const int rows = std::min(plan.stripRows, height - s * plan.stripRows);
        bytes += stripCapacity(static_cast<std::size_t>(rows) * (plan.stride + 1));
    }
    return bytes;
}

std::vector<std::uint8_t> pngFilteredRow(int width, int height, const std::uint8_t* above, const std::uint8_t* row) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    const std::uint8_t filter = rowFilter(width, height);
    // Fills the whole vector with the filter type, of which index 0 is the one that counts; the
    // row's bytes go in from index 1.
    std::vector<std::uint8_t> out(1 + stride, filter);
    if (filter == FILTER_NONE) {
        std::copy_n(row, stride, out.begin() + 1);
        return out;
    }
    // The row over the picture's first counts as zeros; they are allocated only when there is no
    // row above.
    const std::vector<std::uint8_t> zeros(above ? 0 : stride, 0);
    paethFilterPlain(row, above ? above : zeros.data(), out.data() + 1, stride);
    return out;
}

// Keeps zlib out of the header. `open` is set only once inflateInit2 has succeeded, so inflateEnd
// is not called on a stream that never started.
struct StripCheck::Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
        if (open) inflateEnd(&z);
    }
};

StripCheck::StripCheck(int width, int height, int firstStrip, int endStrip) : z_(std::make_unique<Stream>()) {
    const StripPlan plan = checkedPlan(width, height, firstStrip, endStrip);
    // endStrip * stripRows can pass the picture's end. With 100 rows in strips of 64, strips [1,
    // 2) are rows 64 to 99; at width 10 that is 36 * 31 = 1116 bytes.
    const int firstRow = firstStrip * plan.stripRows, endRow = std::min(height, endStrip * plan.stripRows);
    firstRow_ = static_cast<std::uint64_t>(firstRow);
    rowBytes_ = plan.stride + 1;
    expected_ = static_cast<std::uint64_t>(endRow - firstRow) * rowBytes_;
    lastRange_ = endStrip == plan.strips;
    filter_ = plan.filter;
    // Negative window bits mean raw deflate, with no zlib header or checksum, and a 32 KiB window.
    // The window starts empty, so a match reaching back before the data is a data error.
    if (inflateInit2(&z_->z, -15) != Z_OK) throw std::bad_alloc();
    z_->open = true;
    out_.resize(OUT_BYTES);
    first_.reserve(rowBytes_);
    last_.reserve(rowBytes_);
}

// Defined here because unique_ptr needs the complete Stream to delete it.
StripCheck::~StripCheck() = default;

// Pieces may be cut anywhere; got_ is the offset of data[0] in the range. With rows of 31 bytes
// and got_ = 40, the next row starts at 70 / 31 * 31 = 62, which is data[22].
void StripCheck::rows(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (got_ + n > expected_)
        throw Fault("it holds more than the " + rowsText(expected_ / rowBytes_) + " of its strips");
    adler_ = adler32Update(adler_, data, n);
    // Every row starts with the filter type byte.
    for (std::uint64_t at = (got_ + rowBytes_ - 1) / rowBytes_ * rowBytes_; at < got_ + n; at += rowBytes_)
        if (data[at - got_] != filter_)
            throw Fault("its row " + std::to_string(firstRow_ + at / rowBytes_) + " has filter type " +
                        std::to_string(data[at - got_]) + ", where the writer puts " + std::to_string(filter_));
    if (got_ < rowBytes_) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, rowBytes_ - got_));
        first_.insert(first_.end(), data, data + take);
    }
    // In a range of one row this is 0, and first_ and last_ receive the same bytes. Otherwise,
    // with 1116 bytes expected it is 1085, so 100 bytes arriving at 1000 skip 85 and add 15.
    const std::uint64_t lastStart = expected_ - rowBytes_;
    if (got_ + n > lastStart) {
        const std::size_t skip = static_cast<std::size_t>(got_ < lastStart ? lastStart - got_ : 0);
        last_.insert(last_.end(), data + skip, data + n);
    }
    // Moved last, since the steps above need the offset where this piece began.
    got_ += n;
}

void StripCheck::feed(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (ended_) throw Fault("it goes on after its final block");
    z_stream& z = z_->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = 0;
    // Bytes not yet offered to zlib; next_in advances by itself, so refilling avail_in is enough.
    std::size_t left = n;
    do {
        // avail_in is 32 bits wide.
        if (z.avail_in == 0 && left > 0) {
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            left -= z.avail_in;
        }
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        const uInt before = z.avail_in;
        // Z_BLOCK stops between blocks, so that data_type tells where the
        // data ends.
        const int result = inflate(&z, Z_BLOCK);
        const std::size_t produced = out_.size() - z.avail_out;
        // Running out of memory says nothing about the data, so it is not a Fault.
        if (result == Z_MEM_ERROR) throw std::bad_alloc();
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR)
            throw Fault(std::string("it is not the deflate data of strips (") + (z.msg ? z.msg : "damaged") + ")");
        // Comes before the end test, because the call that ends the stream may also produce rows.
        rows(out_.data(), produced);
        if (result == Z_STREAM_END) {
            ended_ = true;
            if (!lastRange_)
                throw Fault("it holds the picture's final block, yet later strips follow it");
            if (z.avail_in > 0 || left > 0)
                throw Fault(std::to_string(z.avail_in + left) + " bytes follow its final block");
            return;
        }
        if (produced == 0 && z.avail_in == before) {
            // Nothing more to do with nothing more to read: the output
            // buffer was filled exactly by the last call.
            if (before == 0 && left == 0) break;
            throw Fault("it is not the deflate data of strips (inflate stops)");
        }
    } while (z.avail_in > 0 || left > 0 || z.avail_out == 0);
}

std::uint32_t StripCheck::finish() {
    z_stream& z = z_->z;
    if (!ended_ && (z.data_type & IN_FINAL_BLOCK) && (z.data_type & BETWEEN_BLOCKS)) {
        // Stopped right after the final block: one more call ends the
        // stream.
        std::uint8_t none = 0;
        // The caller's last piece may be gone by now, so next_in must not still point into it.
        z.next_in = &none;
        z.avail_in = 0;
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        ended_ = inflate(&z, Z_BLOCK) == Z_STREAM_END && z.avail_out == out_.size();
    }
    if (ended_ && !lastRange_) throw Fault("it holds the picture's final block, yet later strips follow it");
    const std::uint64_t rows = expected_ / rowBytes_;
    // Only a shortfall is possible here, as rows() has already refused any excess.
    if (got_ < expected_)
        throw Fault("it holds " + std::to_string(got_) + " bytes of rows, not the " + std::to_string(expected_) +
                    " of the " + rowsText(rows) + " of its strips");
    if (!ended_) {
        // A range ending at a sync point leaves 128: between blocks, no bits held. 131 would mean
        // three bits of a byte still unread.
        const int at = z.data_type;
        if (lastRange_) throw Fault("it ends before the picture's final block");
        if (!(at & BETWEEN_BLOCKS)) throw Fault("it ends inside a deflate block");
        if (at & IN_FINAL_BLOCK) throw Fault("it holds the picture's final block, yet later strips follow it");
        if (at & HELD_BITS) throw Fault("it does not end on a byte boundary, where the next strips' data must start");
    }
    return adler_;
}

}  // namespace image_util
