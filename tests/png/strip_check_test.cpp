// Compressed strips read back from elsewhere: the check takes exactly the
// data the writer made for a range of strips, and refuses data that would
// frame into a broken or different picture.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "strip_check.hpp"

using namespace image_util;

namespace {

// Four strips of 34 rows, of noise and flat runs, so that strips compress
// to very different lengths.
constexpr int WIDTH = 20000, HEIGHT = 136, STRIP_ROWS = 34;
constexpr std::size_t STRIDE = static_cast<std::size_t>(WIDTH) * 3;

const std::vector<std::uint8_t>& picture() {
    static const std::vector<std::uint8_t> rgb = [] {
        std::mt19937 bits(777);
        std::vector<std::uint8_t> out(STRIDE * HEIGHT);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = (i / 5000) % 3 == 0 ? static_cast<std::uint8_t>(bits()) : static_cast<std::uint8_t>(i / 7000);
        return out;
    }();
    return rgb;
}

const BandSource source = [](int y0, int y1, std::uint8_t* out) {
    std::copy_n(picture().data() + STRIDE * static_cast<std::size_t>(y0), STRIDE * static_cast<std::size_t>(y1 - y0),
                out);
};

struct Strips {
    std::string data;
    std::uint32_t adler;
};

Strips compressed(int first, int end) {
    Strips s;
    s.adler = compressPngStrips(WIDTH, HEIGHT, first, end, source, [&](const std::uint8_t* d, std::size_t n) {
        s.data.append(reinterpret_cast<const char*>(d), n);
    });
    return s;
}

// Checks `data` as strips [first, end), fed in pieces of `piece` bytes;
// the fault's text, or "" with the Adler-32 in `adler`.
std::string fault(const std::string& data, int first, int end, std::uint32_t& adler, std::size_t piece = 4093) {
    StripCheck check(WIDTH, HEIGHT, first, end);
    try {
        for (std::size_t at = 0; at < data.size(); at += piece)
            check.feed(reinterpret_cast<const std::uint8_t*>(data.data()) + at, std::min(piece, data.size() - at));
        adler = check.finish();
    } catch (const StripCheck::Fault& e) {
        return e.what();
    }
    return "";
}

// Raw deflate data of `raw`, flushed to a byte boundary without the final
// block, or finished with it; with `dictionary` as the data before it.
std::string deflated(const std::string& raw, bool final, const std::string& dictionary = "") {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (!dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, final ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw deflate data of `raw` ended by zlib's partial flush: blocks closed,
// an empty fixed-code block after them, no flush to a byte boundary.
std::string partialFlush(const std::string& raw) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_PARTIAL_FLUSH), Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The filtered rows of strips [first, end), as the writer puts them.
std::string filteredRows(int first, int end) {
    std::string rows;
    for (int y = first * STRIP_ROWS; y < end * STRIP_ROWS; ++y) {
        const auto row = pngFilteredRow(WIDTH, HEIGHT, y > 0 ? picture().data() + STRIDE * (y - 1) : nullptr,
                                        picture().data() + STRIDE * y);
        rows.append(row.begin(), row.end());
    }
    return rows;
}

}  // namespace

// What the writer made passes, in any pieces, with the Adler-32 it gave
// and the first and last rows filtered as pngFilteredRow makes them.
TEST(StripCheck, TheWritersDataPasses) {
    ASSERT_EQ(pngStripRows(WIDTH), STRIP_ROWS);
    ASSERT_EQ(pngStripCount(WIDTH, HEIGHT), 4);
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 3}, {2, 4}, {0, 4}}) {
        SCOPED_TRACE(std::to_string(first) + "-" + std::to_string(end));
        const Strips s = compressed(first, end);
        EXPECT_LE(s.data.size(), pngStripsMaxBytes(WIDTH, HEIGHT, first, end));
        for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{4093}, std::size_t{1}}) {
            if (piece == 1 && end - first > 1) continue;  // byte by byte is slow; one strip shows it
            std::uint32_t adler = 0;
            EXPECT_EQ(fault(s.data, first, end, adler, piece), "");
            EXPECT_EQ(adler, s.adler);
        }
        StripCheck check(WIDTH, HEIGHT, first, end);
        check.feed(reinterpret_cast<const std::uint8_t*>(s.data.data()), s.data.size());
        check.finish();
        const std::string rows = filteredRows(first, end);
        const std::size_t rowBytes = STRIDE + 1;
        const auto text = [](const std::vector<std::uint8_t>& row) { return std::string(row.begin(), row.end()); };
        EXPECT_TRUE(text(check.firstRow()) == rows.substr(0, rowBytes));
        EXPECT_TRUE(text(check.lastRow()) == rows.substr(rows.size() - rowBytes));
    }
    // The data of one strip in another strip's place passes the check (it
    // is the rows of a strip), but gives its own Adler-32 for the caller to
    // compare.
    std::uint32_t adler = 0;
    EXPECT_EQ(fault(compressed(1, 2).data, 0, 1, adler), "");
    EXPECT_EQ(adler, compressed(1, 2).adler);
    EXPECT_NE(adler, compressed(0, 1).adler);
}

// Data that would frame into a broken picture is refused, saying why.
TEST(StripCheck, DataThatCannotBeTheStripsIsRefused) {
    const Strips head = compressed(0, 2), middle = compressed(2, 3), last = compressed(3, 4);
    std::string badFilter = filteredRows(0, 1);
    badFilter[(STRIDE + 1) * 5] = 1;  // row 5 with the Sub filter
    const std::string reachesBack = deflated(filteredRows(1, 2), false, filteredRows(0, 1).substr(STRIDE * 30));
    struct Case {
        std::string name;
        std::string data;
        int first, end;
        std::string words;
    };
    const Case cases[] = {
        {"nothing", "", 0, 2, "holds 0 bytes of rows, not the 4080068 of the 68 rows"},
        {"cut inside the rows", head.data.substr(0, head.data.size() / 2), 0, 2, "2040034 bytes of rows, not the 4080068"},
        {"cut inside the sync point", head.data.substr(0, head.data.size() - 4), 0, 2,
         "does not end on a byte boundary"},
        {"the last strip cut", last.data.substr(0, last.data.size() - 1), 3, 4, "ends before the picture's final block"},
        {"more rows than the range", head.data, 0, 1, "more than the 34 rows of its strips"},
        {"bytes after the final block", last.data + "x", 3, 4, "1 bytes follow its final block"},
        {"the final block in the middle", last.data, 2, 3, "final block, yet later strips follow"},
        {"no final block at the end", middle.data, 3, 4, "ends before the picture's final block"},
        {"not deflate data", std::string(5000, '\xff'), 0, 1, "not the deflate data of strips"},
        {"a row with another filter", deflated(badFilter, false), 0, 1,
         "its row 5 has filter type 1, where the writer puts 4"},
        {"reaching back before its start", reachesBack, 1, 2,
         "not the deflate data of strips (invalid distance too far back)"},
        {"ending inside a block", partialFlush(filteredRows(0, 1)), 0, 1, "ends inside a deflate block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t adler = 0;
        const std::string got = fault(c.data, c.first, c.end, adler);
        EXPECT_NE(got, "") << "passed";
        EXPECT_NE(got.find(c.words), std::string::npos) << got;
    }
}
