// The atlas of seeds: each line says of its seed what New Image would
// judge and what the picture holds, shards give the lines of one run, and
// thumbnails are the files quorvane-render writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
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

namespace {

namespace fs = std::filesystem;

// The files of an atlas folder (names under it) and their bytes.
std::map<std::string, std::string> folderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = test_support::readFile(e.path());
    return files;
}

// A time well before any run of the test, to tell files a run left alone
// from those it wrote.
const fs::file_time_type LONG_AGO = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);

void setLongAgo(const std::string& folder) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) fs::last_write_time(e.path(), LONG_AGO);
}

}  // namespace

// A second run into the same folder renders only what is missing: deleted
// thumbnails, a cut one, one with a bad CRC and one of another size are
// made again, every other one is left alone, the CSV's lines after the
// first damaged one are judged again, and the folder ends byte for byte
// as a fresh run leaves it.
TEST(Atlas, ASecondRunRendersOnlyWhatIsMissing) {
    TempDir dir;
    const std::string range = "--seeds 10000:10012 --thumbs 40 -o ";
    ASSERT_EQ(runTool(range + quoted(dir / "fresh/"), dir).status, 0);
    const std::map<std::string, std::string> fresh = folderFiles(dir / "fresh");
    ASSERT_EQ(fresh.size(), 13u);
    const std::string csvName = "seeds_0010000-0010012.csv";
    const std::string csv = fresh.at(csvName);
    // The end of the header and of each line: ends[k] is where line k ends.
    std::vector<std::size_t> ends;
    for (std::size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) ends.push_back(at + 1);
    ASSERT_EQ(ends.size(), 13u);

    struct Case {
        std::string name;
        std::string csv;        // what the CSV holds before the second run
        long long linesKept;
    };
    // The lines of seeds 3 and 4 swapped: each whole, but not in its place.
    const std::string swapped = csv.substr(0, ends[3]) + csv.substr(ends[4], ends[5] - ends[4]) +
                                csv.substr(ends[3], ends[4] - ends[3]) + csv.substr(ends[5]);
    // Seed 5's line with its size wrong for its plainness.
    std::string changed = csv;
    changed.replace(csv.find(",yes,", ends[5]), 5, ",no,,");
    const Case cases[] = {
        {"cut in a line", csv.substr(0, ends[5] + 7), 5},
        {"two lines swapped", swapped, 3},
        {"a line damaged", changed, 5},
        {"complete", csv, 12},
        {"lines after the range's end", csv + "1.0012,no,1,1.0000,1.0000,1.0000,1.000000\n", 12},
        {"only the header", csv.substr(0, ends[0]), 0},
        {"cut in the header", csv.substr(0, 10), 0},
        {"empty", "", 0},
    };
    const std::vector<std::string> remade = {"thumbs/1.0002.png", "thumbs/1.0003.png", "thumbs/1.0007.png",
                                             "thumbs/1.0009.png", "thumbs/1.0011.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string again = dir / "again";
        fs::remove_all(again);
        fs::copy(dir / "fresh", again, fs::copy_options::recursive);
        test_support::writeFile(again + "/" + csvName, c.csv);
        fs::remove(again + "/thumbs/1.0002.png");
        fs::remove(again + "/thumbs/1.0011.png");
        const std::string& cut = fresh.at("thumbs/1.0003.png");
        test_support::writeFile(again + "/thumbs/1.0003.png", cut.substr(0, cut.size() - 12));  // no IEND
        std::string crc = fresh.at("thumbs/1.0007.png");
        crc[crc.size() / 2] = static_cast<char>(crc[crc.size() / 2] ^ 1);  // a bit flipped in the image data
        test_support::writeFile(again + "/thumbs/1.0007.png", crc);
        ASSERT_EQ(runTool("--seed 1.0009 --size 41 -o " + quoted(again + "/thumbs/1.0009.png"), dir).status, 0);
        setLongAgo(again);

        const ToolRun run = runTool(range + quoted(again + "/"), dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::map<std::string, std::string> now = folderFiles(again);
        EXPECT_EQ(now.size(), fresh.size());
        for (const auto& [name, bytes] : fresh) {
            EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name << " differs from a fresh run's";
            const bool written = fs::last_write_time(again + "/" + name) != LONG_AGO;
            const bool expected = name == csvName ? c.csv != csv
                                                  : std::find(remade.begin(), remade.end(), name) != remade.end();
            EXPECT_EQ(written, expected) << name;
        }
        EXPECT_NE(run.err.find("kept " + std::to_string(c.linesKept) + " lines and 7 thumbnails, judged " +
                               std::to_string(12 - c.linesKept) + " seeds, made 5 thumbnails"),
                  std::string::npos)
            << run.err;
    }
}

// A run stopped part way keeps the lines of the seeds it judged, in order,
// each whole, and the next run carries on to the file a whole run writes.
TEST(Atlas, AStoppedRunKeepsItsLinesAndTheNextCarriesOn) {
    TempDir dir;
    const SeedRange range{10000, 10040};
    const std::string whole = dir / "whole.csv";
    const AtlasRun one = writeAtlas(whole, range, 0, "");
    EXPECT_EQ(one.judged, 40);
    EXPECT_EQ(one.linesKept, 0);
    const std::string expected = test_support::readFile(whole);

    const std::string csv = dir / "stopped.csv";
    long long told = 0;
    EXPECT_THROW(writeAtlas(csv, range, 0, "",
                            [&](long long done, long long) {
                                told = done;
                                return done < 10;
                            }),
                 Cancelled);
    const std::string kept = test_support::readFile(csv);
    EXPECT_GE(told, 10);
    EXPECT_EQ(expected.compare(0, kept.size(), kept), 0) << "a prefix of the whole file, line by line";
    EXPECT_EQ(kept.back(), '\n');
    const long long lines = std::count(kept.begin(), kept.end(), '\n') - 1;
    EXPECT_GE(lines, 10);
    EXPECT_LT(lines, 40);

    const AtlasRun rest = writeAtlas(csv, range, 0, "");
    EXPECT_EQ(rest.linesKept, lines);
    EXPECT_EQ(rest.judged, 40 - lines);
    EXPECT_EQ(test_support::readFile(csv), expected);
}

// Only a line exactly as the atlas writes it, for its own seed, is kept.
TEST(Atlas, OnlyItsOwnLinesAreReadBack) {
    const std::string good = "1.0003,no,190211,101.2345,0.0000,255.0000,5.123456";
    const std::optional<SeedJudgement> j = parseAtlasCsvLine(good, 1.0003);
    ASSERT_TRUE(j);
    EXPECT_EQ(atlasCsvLine(*j), good + "\n");
    const std::string bad[] = {
        "1.0004,no,190211,101.2345,0.0000,255.0000,5.123456",   // another seed's
        "1.0003,yes,190211,101.2345,0.0000,255.0000,5.123456",  // plain yet large
        "1.0003,no,4000,101.2345,0.0000,255.0000,5.123456",     // small yet not plain
        "1.0003,no,190211,101.234,0.0000,255.0000,5.123456",    // decimals missing
        "1.0003,no,190211,101.2345,0.0000,255.0001,5.123456",   // above 255
        "1.0003,no,190211,101.2345,0.0000,255.0000,6.000001",   // above 6 bits
        "1.0003,no,190211,101.2345,0.0000,-0.0000,5.123456",    // a sign
        "1.0003,no,190211,101.2345,0.0000,nan,5.123456",
        "1.0003,no,+190211,101.2345,0.0000,255.0000,5.123456",
        "1.0003,no,0,101.2345,0.0000,255.0000,5.123456",
        "1.0003,no,190211,101.2345,0.0000,255.0000,5.123456,",
        "1.0003,no,190211,101.2345,0.0000,255.0000",
        "1.0003,no,190211,101.2345,0.0000,255.0000,5.123456\r",
        "",
    };
    for (const std::string& line : bad) EXPECT_FALSE(parseAtlasCsvLine(line, 1.0003)) << line;
}

// Something other than a regular file where the CSV belongs is refused,
// never waited on, and left where it is.
TEST(Atlas, ACsvThatIsNotAFileIsRefused) {
    TempDir dir;
    const std::string csv = dir / "seeds.csv";
    ASSERT_EQ(::mkfifo(csv.c_str(), 0600), 0);
    try {
        writeAtlas(csv, SeedRange{10000, 10002}, 0, "");
        FAIL() << "a named pipe was written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(csv + ": is not a regular file (a named pipe)"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(fs::is_fifo(csv));
}
