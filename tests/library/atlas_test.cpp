// The atlas of seeds: each line says of its seed what New Image would
// judge and what the picture holds, shards give the lines of one run, and
// thumbnails are the files quorvane-render writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "atlas.hpp"
#include "engine.hpp"
#include "number_text.hpp"
#include "png_size.hpp"
#include "libpng_encoder.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "tool_run.hpp"

using namespace image_util;
using test_support::TempDir;
using test_support::runTool;
using test_support::ToolRun;

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The size of the PNG file New Image's judgement counts: the file libpng
// writes with the program's settings and no text chunks.
std::size_t countedSize(const Picture& p, const TempDir& dir) {
    const std::string path = dir / "libpng.png";
    const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
    const bool written = writePngWithLibpng(
        path, p.width, p.height,
        [&](int y, std::uint8_t* row) { std::copy_n(p.rgb.data() + stride * static_cast<std::size_t>(y), stride, row); },
        {}, defaultPngEncoding());
    if (!written) throw std::runtime_error("libpng could not write " + path);
    return static_cast<std::size_t>(std::filesystem::file_size(path));
}

// The line the atlas should hold for `seed`, worked out here from the
// window's own render and its libpng count.
std::string expectedLine(double seed, const TempDir& dir) {
    Mt19937 rng;
    const Picture p = engineRender(seed, 800, 800, FULL_WINDOW, rng);
    const std::size_t bytes = countedSize(p, dir);
    double sums[3] = {0, 0, 0};
    std::map<std::tuple<int, int, int>, long> colours;
    for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) sums[c] += p.rgb[i + static_cast<std::size_t>(c)];
        ++colours[{p.rgb[i] / 64, p.rgb[i + 1] / 64, p.rgb[i + 2] / 64}];
    }
    const double pixels = 800.0 * 800.0;
    double entropy = 0;
    for (const auto& [colour, count] : colours) entropy -= count / pixels * std::log2(count / pixels);
    char numbers[200];
    std::snprintf(numbers, sizeof numbers, "%.4f,%.4f,%.4f,%.6f", sums[0] / pixels, sums[1] / pixels,
                  sums[2] / pixels, entropy + 0.0);
    return NumberText(seed) + "," + (bytes <= 5000 ? "yes" : "no") + "," + std::to_string(bytes) + "," + numbers;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// The fast count of the atlas is the count New Image makes with libpng,
// for pictures of every kind of shape and content.
TEST(Atlas, PngSizeIsTheOneNewImageCounts) {
    struct Case {
        std::string name;
        Picture picture;
    };
    Mt19937 rng;
    std::vector<Case> cases = {
        {"rich", engineRender(62.9, 800, 800, FULL_WINDOW, rng)},
        {"busy", engineRender(31.9435, 800, 800, FULL_WINDOW, rng)},
        {"small", engineRender(62.9, 37, 23, FULL_WINDOW, rng)},
        {"one column", engineRender(62.9, 1, 300, FULL_WINDOW, rng)},
        {"one row", engineRender(62.9, 300, 1, FULL_WINDOW, rng)},
        {"one pixel", engineRender(62.9, 1, 1, FULL_WINDOW, rng)},
        {"wide, many chunks", engineRender(31.9435, 3000, 40, FULL_WINDOW, rng)},
    };
    Picture flat{800, 800, std::vector<std::uint8_t>(800 * 800 * 3, 77)};
    cases.push_back({"flat", flat});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t bytes = encodedPngBytes(c.picture);
        EXPECT_TRUE(encodedSizeExceeds(c.picture, bytes - 1));
        EXPECT_FALSE(encodedSizeExceeds(c.picture, bytes));
    }
    EXPECT_LE(encodedPngBytes(flat), PLAIN_PICTURE_BYTES);  // a flat colour is passed over
    EXPECT_THROW(encodedPngBytes(Picture{}), std::runtime_error);
}

// One run and the same seeds in shards give the same lines, each the one
// worked out here; the thumbnails are quorvane-render's files.
TEST(Atlas, ShardsGiveTheLinesOfOneRunAndEachLineIsRight) {
    TempDir dir;
    const ToolRun whole = runTool("--seeds 10000:10024 --thumbs 48 -o " + quoted(dir / "one/"), dir);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    for (const char* range : {"10000:10009", "10009:10010", "10010:10024"}) {
        const ToolRun shard = runTool(std::string("--seeds ") + range + " --thumbs 48 -o " + quoted(dir / "shards/"), dir);
        ASSERT_EQ(shard.status, 0) << shard.err;
    }
    const std::vector<std::string> one = lines(test_support::readFile(dir / "one/seeds_0010000-0010024.csv"));
    std::vector<std::string> joined = {atlasCsvHeader()};
    for (const char* name : {"seeds_0010000-0010009.csv", "seeds_0010009-0010010.csv", "seeds_0010010-0010024.csv"}) {
        const std::vector<std::string> shard = lines(test_support::readFile(dir / "shards/" + name));
        ASSERT_FALSE(shard.empty()) << name;
        EXPECT_EQ(shard[0], atlasCsvHeader());
        joined.insert(joined.end(), shard.begin() + 1, shard.end());
    }
    EXPECT_EQ(joined, one);
    ASSERT_EQ(one.size(), 25u);
    EXPECT_EQ(one[0], "seed,plain,png_bytes,mean_r,mean_g,mean_b,entropy_bits");
    int plain = 0;
    for (int k = 10000; k < 10024; ++k) {
        const double seed = k / 10000.0;
        const std::string& line = one[static_cast<std::size_t>(k - 10000 + 1)];
        EXPECT_EQ(line, expectedLine(seed, dir));
        plain += line.find(",yes,") != std::string::npos;
        // The thumbnail, from one run and from a shard, is the tool's own file.
        const std::string name = NumberText(seed) + ".png";
        if (k % 6 == 0) {
            const ToolRun single = runTool("--seed " + NumberText(seed) + " --size 48 -o " + quoted(dir / "t.png"), dir);
            ASSERT_EQ(single.status, 0) << single.err;
            const std::string expected = test_support::readFile(dir / "t.png");
            EXPECT_TRUE(test_support::readFile(dir / "one/thumbs/" + name) == expected) << name;
            EXPECT_TRUE(test_support::readFile(dir / "shards/thumbs/" + name) == expected) << name;
        }
    }
    // The range holds seeds of both kinds, so both answers are checked.
    EXPECT_GT(plain, 0);
    EXPECT_LT(plain, 24);
}

TEST(Atlas, RangesAndFoldersThatCannotBeUsed) {
    TempDir dir;
    const std::string o = " -o " + quoted(dir / "a/");
    struct Case {
        std::string args;
        int status;
        std::string words;
    };
    const Case cases[] = {
        {"--seeds 9999:10001" + o, 2, "out of range 10000 to 999999"},
        {"--seeds 10000:1000001" + o, 2, "out of range 10001 to 1000000"},
        {"--seeds 10005:10005" + o, 2, "holds no seeds"},
        {"--seeds 10005" + o, 2, "is not A:B"},
        {"--seeds 10000:10002 -o " + quoted(dir / "a"), 2, "must end in /"},
        {"--seeds 10000:10002", 2, "--seeds needs -o DIR/"},
        {"--seeds 10000:10002 --size 8" + o, 2, "--seeds and --size exclude each other"},
        {"--thumbs 8 --seed 1 --size 8 -o x.png", 2, "--thumbs needs --seeds"},
        {"--seeds 10000:10002 --thumbs 0" + o, 2, "--thumbs"},
        {"--seeds 10000:10002 -o " + quoted(dir / "file/"), 1, "file"},
    };
    test_support::writeFile(dir / "file", "a file where the folder should be");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = runTool(c.args, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    }
}
