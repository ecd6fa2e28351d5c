// The deflate writer for filtered rows: every output inflates with zlib to
// exactly its input, pieces join, no block grows beyond its stored size, and
// the bytes are the same at every instruction set level.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "isa.hpp"
#include "run_deflate.hpp"

using namespace image_util;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes deflated(const Bytes& in, bool last, Isa isa) {
    // Guard bytes after the bound: the writer must never reach them.
    const std::size_t bound = runDeflateBound(in.size());
    Bytes out(bound + 64, 0xA5);
    const std::size_t n = runDeflate(in.data(), in.size(), last, out.data(), isa);
    EXPECT_LE(n, bound);
    for (std::size_t i = bound; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the bound at " << i;
    out.resize(n);
    return out;
}

// Inflates a raw deflate stream that must end exactly at its last byte.
Bytes inflated(const Bytes& stream, std::size_t expected) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(expected + 1024);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

std::vector<Isa> levelsHere() {
    std::vector<Isa> out;
    for (const Isa isa : ALL_ISAS)
        if (isa <= widestIsa()) out.push_back(isa);
    return out;
}

struct Case {
    std::string name;
    Bytes data;
};

std::vector<Case> cases() {
    std::mt19937 random(5);
    std::vector<Case> out;
    out.push_back({"empty", {}});
    out.push_back({"one byte", {7}});
    out.push_back({"three equal", {9, 9, 9}});
    out.push_back({"four equal", {9, 9, 9, 9}});
    out.push_back({"flat 3 MB", Bytes(3 << 20, 0)});
    Bytes noise(700000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    out.push_back({"incompressible", noise});
    // Filtered rows of a smooth picture: mostly small values, with runs of
    // every length around 3, 258 and the block size.
    Bytes rows(1 << 20);
    for (std::size_t i = 0; i < rows.size();) {
        const std::size_t run = random() % 5 == 0 ? random() % 600 : 1;
        const auto v = static_cast<std::uint8_t>(random() % 9 < 7 ? random() % 4 : random());
        for (std::size_t k = 0; k < run && i < rows.size(); ++k) rows[i++] = v;
    }
    out.push_back({"rows", rows});
    Bytes exact(RUN_BLOCK_BYTES * 2 + 1, 5);  // a run across both block boundaries
    for (std::size_t i = 0; i < exact.size(); i += 1000) exact[i] = 6;
    out.push_back({"blocks", exact});
    Bytes alphabet(300000);  // every byte value, no runs: long codes
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        alphabet[i] = static_cast<std::uint8_t>(i % 7 == 0 ? random() : i % 2);
    out.push_back({"skewed", alphabet});
    return out;
}

}  // namespace

TEST(RunDeflate, InflatesToTheInputAndNeverGrowsBeyondStored) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes out = deflated(c.data, true, chosenIsa());
        EXPECT_TRUE(inflated(out, c.data.size()) == c.data);
        // Incompressible input costs 5 bytes per 64 KiB stored block, and
        // a few for the end; never more than the bound the writer's
        // buffers are sized by.
        const std::size_t storedBlocks = c.data.size() / 65535 + 1;
        EXPECT_LE(out.size(), runDeflateBound(c.data.size()));
        if (c.name == "incompressible") {
            EXPECT_LE(out.size(), c.data.size() + 5 * storedBlocks + 3);
        }
    }
}

TEST(RunDeflate, PiecesJoinIntoOneStream) {
    const std::vector<Case> all = cases();
    Bytes stream, expected;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Bytes piece = deflated(all[k].data, k + 1 == all.size(), chosenIsa());
        stream.insert(stream.end(), piece.begin(), piece.end());
        expected.insert(expected.end(), all[k].data.begin(), all[k].data.end());
    }
    EXPECT_TRUE(inflated(stream, expected.size()) == expected);
}

TEST(RunDeflate, CompressesRunsAndSmallValues) {
    // What it is for: a flat picture's rows shrink to almost nothing, and
    // filtered rows of few values to near their entropy.
    const std::vector<Case> all = cases();
    for (const Case& c : all) {
        if (c.name == "flat 3 MB") {
            EXPECT_LT(deflated(c.data, true, chosenIsa()).size(), c.data.size() / 200);
        }
        if (c.name == "rows") {
            EXPECT_LT(deflated(c.data, true, chosenIsa()).size(), c.data.size() / 3);
        }
    }
}

TEST(RunDeflate, SameBytesAtEveryLevel) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes baseline = deflated(c.data, false, Isa::Baseline);
        for (const Isa isa : levelsHere()) EXPECT_TRUE(deflated(c.data, false, isa) == baseline) << isaName(isa);
    }
}

// The code-length code (the Huffman code that sends a block's code lengths)
// may be at most 7 bits deep: its lengths go out in 3-bit fields. This
// input needs that limit. Its 254 byte values and the end-of-block symbol
// have frequencies 2^(10 - L) for lengths L of 3 to 10, used 1, 2, 4, ...,
// 128 times (the end of block one of the 128), so any optimal code for them
// has exactly those lengths. The code lengths sent are then: 1 (the
// distance code) and 3 once, 4 and 0 (two unused bytes) twice each, 5 four
// times, ..., 10 128 times, no value twice in a row; the shallowest Huffman
// code for those counts is 8 deep. Neither runs nor neighbours repeat a
// byte, so no length symbol is used.
TEST(RunDeflate, ACodeLengthCodeThatNeedsTheSevenBitLimit) {
    // The lengths: 10 on even values 0 to 252, the shorter ones (longest
    // first) on the odd values and 254; 253 and 255 are unused.
    std::vector<int> length(256, 0), shorter;
    for (int l = 9, count = 64; l >= 3; --l, count /= 2) shorter.insert(shorter.end(), count, l);
    for (int v = 0; v <= 252; v += 2) length[static_cast<std::size_t>(v)] = 10;
    std::size_t next = 0;
    for (int v = 1; v <= 254; v += 2) {
        const int at = v == 253 ? 254 : v;
        length[static_cast<std::size_t>(at)] = shorter[next++];
    }
    ASSERT_EQ(next, shorter.size());
    // Occurrence i of a value used c times sits at (i + 0.5) / c of the
    // input: every value spread evenly, none next to itself.
    std::vector<std::pair<double, int>> places;
    for (int v = 0; v < 256; ++v)
        if (const int l = length[static_cast<std::size_t>(v)]; l > 0)
            for (int c = 1 << (10 - l), i = 0; i < c; ++i) places.push_back({(i + 0.5) / c, v});
    std::sort(places.begin(), places.end());
    Bytes data;
    for (const auto& [place, v] : places) data.push_back(static_cast<std::uint8_t>(v));
    ASSERT_EQ(data.size(), 1023u);  // with the end of block, 1024: a dyadic code
    for (std::size_t i = 1; i < data.size(); ++i) ASSERT_NE(data[i], data[i - 1]) << "a byte repeats at " << i;

    // The fixture holds: the counts of the code lengths sent need a code
    // deeper than 7 bits. The shallowest Huffman code merges, among equal
    // weights, the shallower trees first.
    std::vector<int> sent(length.begin(), length.end());
    sent.push_back(10);  // end of block
    sent.push_back(1);   // the distance code
    std::map<int, std::uint64_t> counts;
    for (const int l : sent) ++counts[l];
    using Tree = std::pair<std::uint64_t, int>;  // weight, depth
    std::priority_queue<Tree, std::vector<Tree>, std::greater<>> trees;
    for (const auto& [l, c] : counts) trees.push({c, 0});
    while (trees.size() > 1) {
        const Tree a = trees.top();
        trees.pop();
        const Tree b = trees.top();
        trees.pop();
        trees.push({a.first + b.first, std::max(a.second, b.second) + 1});
    }
    ASSERT_GT(trees.top().second, 7) << "the input needs no limit: it shows nothing";

    for (const Isa isa : levelsHere()) {
        SCOPED_TRACE(isaName(isa));
        const Bytes out = deflated(data, true, isa);
        EXPECT_TRUE(inflated(out, data.size()) == data);
        // The block is sent with dynamic codes (so the code-length code is
        // in the stream), and its code-length code is 7 bits at its deepest.
        std::size_t bit = 0;
        const auto take = [&](int n) {
            unsigned v = 0;
            for (int k = 0; k < n; ++k, ++bit) v |= ((out[bit / 8] >> (bit % 8)) & 1u) << k;
            return v;
        };
        take(1);  // final or not
        ASSERT_EQ(take(2), 2u) << "not a block with dynamic codes";
        take(5);
        take(5);
        const unsigned hclen = take(4) + 4;
        unsigned deepest = 0;
        for (unsigned k = 0; k < hclen; ++k) deepest = std::max(deepest, take(3));
        EXPECT_EQ(deepest, 7u);
    }
}
