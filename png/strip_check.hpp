// Checking compressed strips before they go into a file: what
// compressPngStrips (png_writer.hpp) made for strips [a, b) of a picture,
// read back from somewhere that may have changed it.
//
// The data is inflated as it arrives (a fixed buffer, whatever its size)
// and must be exactly what the strips of that picture hold: raw deflate
// data that reaches back to nothing before its start; the range's rows,
// each a filter type byte of the writer's filter (strip_compressor.hpp) and
// width * 3 bytes, no more and no fewer; ending with the final block when
// the range ends with the picture's last strip and nothing after it, else
// at a block boundary on a byte boundary without the final block, so that
// the next range's data follows on. The Adler-32 of the rows is computed
// from the rows themselves, for the caller to compare with what it was
// told. The first and last rows are kept, filtered, so that the caller can
// compare them with rows it renders itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace image_util {

// The most raw deflate bytes strips [firstStrip, endStrip) of a width x
// height picture compress into: the writer's room for each strip. Throws
// std::invalid_argument for a bad size or range, as compressPngStrips does.
std::uint64_t pngStripsMaxBytes(int width, int height, int firstStrip, int endStrip);

// Row `row` (width * 3 bytes) of a width x height picture as the writer
// puts it in the zlib stream: its filter type byte, then the row filtered
// against `above`, the row over it (nullptr for the picture's first row).
// Never fails.
std::vector<std::uint8_t> pngFilteredRow(int width, int height, const std::uint8_t* above, const std::uint8_t* row);

class StripCheck {
public:
    // What is wrong with the data.
    struct Fault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Checks data that claims to be strips [firstStrip, endStrip) of a
    // width x height picture. Throws std::invalid_argument for a bad size
    // or range, std::bad_alloc when zlib cannot start.
    StripCheck(int width, int height, int firstStrip, int endStrip);
    ~StripCheck();
    StripCheck(const StripCheck&) = delete;
    StripCheck& operator=(const StripCheck&) = delete;

    // The next `n` bytes of the data. Throws Fault saying what
    // is wrong (no file named: the caller knows where the data is from) as
    // soon as the data cannot be the strips': not deflate data, reaching
    // back before its start, more rows than the strips hold, a row with
    // another filter type, bytes after the final block.
    void feed(const std::uint8_t* data, std::size_t n);

    // After the last byte: throws Fault when the data ends
    // too early (fewer rows, inside a block) or does not end as the range
    // must (see above). Returns the Adler-32 of the rows.
    std::uint32_t finish();

    // The first and last rows of the range, filtered, with their filter
    // type byte: 1 + width * 3 bytes each. Set once finish() returned.
    const std::vector<std::uint8_t>& firstRow() const { return first_; }
    const std::vector<std::uint8_t>& lastRow() const { return last_; }

private:
    void rows(const std::uint8_t* data, std::size_t n);

    struct Stream;
    std::unique_ptr<Stream> z_;
    std::uint64_t firstRow_, rowBytes_, expected_, got_ = 0;
    bool lastRange_, ended_ = false;
    std::uint8_t filter_;
    std::uint32_t adler_ = 1;
    std::vector<std::uint8_t> out_, first_, last_;
};

}  // namespace image_util
