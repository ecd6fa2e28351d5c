// The deflate writer for filtered rows: every output inflates with zlib to
// exactly its input, pieces join, no block grows beyond its stored size, and
// the bytes are the same at every instruction set level.
#include <gtest/gtest.h>
#include <zlib.h>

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
