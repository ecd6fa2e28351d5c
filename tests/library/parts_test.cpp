// Giant pictures in parts: every way of cutting a picture into runs of
// strips joins into the file one process writes, and the join refuses
// what does not belong.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "picture_parts.hpp"
#include "png_file.hpp"
#include "png_reader.hpp"
#include "png_writer.hpp"
#include "hang_guard.hpp"
#include "tool_run.hpp"

using namespace image_util;
using test_support::TempDir;
using test_support::runTool;
using test_support::ToolRun;

namespace {

// Single quotes keep a path with spaces as one word of the command text given to runTool. The path
// itself must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A picture of noise and flat runs, so that strips compress to very
// different lengths, from a fixed seed.
std::vector<std::uint8_t> noisyPicture(int width, int height) {
    // The standard fixes the sequence mt19937 gives for a seed, so the picture is the same on
    // every run and platform.
    std::mt19937 bits(12345);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Blocks of 5000 bytes cycle in threes: one of noise, then two of flat values. Bytes 0 to 4999
    // are random, 5000 to 6999 are 0, 7000 to 13999 are 1, 14000 to 14999 are 2, and noise starts
    // again at 15000.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (i / 5000) % 3 == 0 ? static_cast<std::uint8_t>(bits()) : static_cast<std::uint8_t>(i / 7000);
    return rgb;
}

// A part file as its header and its data, to forge.
struct PartBytes {
    std::string header, data;

    // Splits at the first blank line, which stays at the end of `header`. Later "\n\n" pairs
    // inside the compressed data do no harm, but the file must hold at least one.
    explicit PartBytes(const std::string& file) {
        const std::size_t at = file.find("\n\n") + 2;
        header = file.substr(0, at);
        data = file.substr(at);
    }
    // The value of `key`'s line.
    std::string get(const std::string& key) const {
        // The leading newline makes the key match at the start of a line, so the header's very
        // first line cannot be reached. The 3 counts that newline, the colon and the space: for
        // "\nSize: 1200" the value starts 4 + 3 characters after the match. The key must be
        // present.
        const std::size_t at = header.find("\n" + key + ": ") + key.size() + 3;
        return header.substr(at, header.find('\n', at) - at);
    }
    PartBytes& set(const std::string& key, const std::string& value) {
        // The new value may be longer or shorter than the old one. The data is a separate string,
        // so it does not move, but nothing else in the header is brought into line: a test that
        // changes one field sets the dependent ones itself.
        const std::size_t at = header.find("\n" + key + ": ") + key.size() + 3;
        header.replace(at, header.find('\n', at) - at, value);
        return *this;
    }
    // "Data bytes" and "CRC-32" made to match the data, as a forger would.
    PartBytes& sealed() {
        // Both numbers are zero-padded to a fixed width: 20 digits hold any 64-bit length and 8
        // hex digits any CRC-32, and the buffers leave room for the terminating null. The
        // "Adler-32" line is left alone, because it covers the uncompressed rows and not these
        // bytes.
        char bytes[32], crc[16];
        std::snprintf(bytes, sizeof bytes, "%020zu", data.size());
        std::snprintf(crc, sizeof crc, "%08lx",
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        return set("Data bytes", bytes).set("CRC-32", crc);
    }
    std::string bytes() const { return header + data; }
};

// zlib's CRC-32 of `n` zero bytes, without them.
uLong crcOfZeros(std::uint64_t n) {
    // Builds the checksum by doubling, so 4 GB of zeros takes about 32 steps and no buffer. At the
    // top of each round `block` is the CRC-32 of `length` zeros. For n = 5, binary 101, the first
    // round adds 1 zero, the second adds none and the third adds 4.
    const Bytef zero = 0;
    // 0 is the CRC-32 of no bytes, so it is both the right start for combining and the right
    // answer for n = 0.
    uLong result = 0, block = crc32(0, &zero, 1);
    for (std::uint64_t length = 1; n > 0; n >>= 1, length *= 2) {
        if (n & 1) result = crc32_combine(result, block, static_cast<z_off_t>(length));
        // Must run before the loop step doubles `length`: the third argument is the length of the
        // second half, which is still the old one here.
        block = crc32_combine(block, block, static_cast<z_off_t>(length));
    }
    return result;
}

}  // namespace

// Every cut of a picture of five strips into runs of strips, compressed
// apart and framed together, gives the bytes writePngBands writes.
TEST(PictureParts, EveryCutIntoRunsOfStripsFramesTheSameFile) {
    // The cut positions below rely on 34 rows a strip: 150 rows make four full strips and a last
    // one of 14. The strip count is asserted first, so that a change of strip size stops the test
    // here.
    const int width = 20000;  // 34 rows a strip
    const int height = 150;   // five strips, the last one shorter
    ASSERT_EQ(pngStripCount(width, height), 5);
    const std::vector<std::uint8_t> rgb = noisyPicture(width, height);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // Captured by reference and set back to 0 before each run is compressed, so it counts the rows
    // of a single run.
    int asked = 0;  // rows handed out, to see that the row above a run is asked for
    const BandSource source = [&](int y0, int y1, std::uint8_t* out) {
        asked += y1 - y0;
        std::copy_n(rgb.data() + stride * static_cast<std::size_t>(y0), stride * static_cast<std::size_t>(y1 - y0), out);
    };
    const std::vector<PngText> texts = {{"Seed", "1.5"}};
    TempDir dir;
    writePngBands(dir / "whole.png", width, height, source, texts);
    const std::string whole = test_support::readFile(dir / "whole.png");

    // The four inner boundaries give 2^4 = 16 ways to cut. For cuts = 5, bits 0 and 2 are set, so
    // the bounds become 0, 1, 3, 5: runs of one, two and two strips.
    for (int cuts = 0; cuts < 16; ++cuts) {  // a cut after strip s when bit s - 1 is set
        std::vector<int> bounds = {0};
        for (int s = 1; s < 5; ++s)
            if (cuts >> (s - 1) & 1) bounds.push_back(s);
        bounds.push_back(5);
        SCOPED_TRACE("cuts " + std::to_string(cuts));
        // Each run compressed on its own, into its own bytes.
        std::vector<std::string> pieces;
        std::vector<std::uint32_t> adlers;
        std::vector<std::uint64_t> rawBytes;
        for (std::size_t r = 0; r + 1 < bounds.size(); ++r) {
            std::string piece;
            asked = 0;
            // The return value is the Adler-32 of the run's uncompressed rows, while the
            // compressed bytes arrive through the sink, possibly in several calls, and are
            // gathered in `piece`.
            adlers.push_back(compressPngStrips(width, height, bounds[r], bounds[r + 1], source,
                                               [&](const std::uint8_t* d, std::size_t n) {
                                                   piece.append(reinterpret_cast<const char*>(d), n);
                                               }));
            // The end is clamped because the last strip is short: 5 * 34 would be 170, past the
            // 150 rows there are.
            const int y0 = bounds[r] * 34, y1 = std::min(height, bounds[r + 1] * 34);
            // PNG filters predict a row from the one above, so a run that starts below the top
            // needs one extra row. Strips 1 to 3 cover rows 34 to 102, which makes 68 + 1 = 69
            // rows asked for.
            EXPECT_EQ(asked, y1 - y0 + (y0 > 0 ? 1 : 0));
            // Each row is compressed with its filter type byte in front, hence stride + 1. Joining
            // two Adler-32 values needs the exact uncompressed length of the second, so a wrong
            // count here would spoil the joined checksum.
            rawBytes.push_back(static_cast<std::uint64_t>(y1 - y0) * (stride + 1));
            pieces.push_back(piece);
        }
        writePngFromStrips(dir / "joined.png", width, height, texts, [&](const ByteSink& sink) {
            // 1 is the Adler-32 of no bytes. The runs must be sent and their checksums joined in
            // the same top-to-bottom order, as the joined value depends on order.
            std::uint32_t adler = 1;
            for (std::size_t r = 0; r < pieces.size(); ++r) {
                sink(reinterpret_cast<const std::uint8_t*>(pieces[r].data()), pieces[r].size());
                adler = adler32Join(adler, adlers[r], rawBytes[r]);
            }
            return adler;
        });
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
        EXPECT_TRUE(test_support::readFile(dir / "joined.png") == whole);
    }
}

// The picture has five strips, so valid runs satisfy 0 <= first < end <= 5. The pairs break this
// by a negative start, an empty run, a reversed run, an end past the last strip, and a start past
// it. The source writes nothing, as no rows should be needed before the refusal.
TEST(PictureParts, RangesOutsideThePictureAreRefused) {
    const BandSource none = [](int, int, std::uint8_t*) {};
    const ByteSink drop = [](const std::uint8_t*, std::size_t) {};
    for (const auto& [first, end] : std::vector<std::pair<int, int>>{{-1, 1}, {0, 0}, {2, 1}, {0, 6}, {5, 6}})
        EXPECT_THROW(compressPngStrips(20000, 150, first, end, none, drop), std::invalid_argument) << first << "-" << end;
}

// An index counts from 0 and must be below its count, so "2/2" is refused. "0/100001" has a valid
// index and fails on its count alone.
TEST(PictureParts, PartIndexTextsAndSpans) {
    EXPECT_EQ(parsePartIndex("0/1").count, 1);
    EXPECT_EQ(parsePartIndex("4/7").index, 4);
    for (const char* bad : {"", "1", "1/", "/2", "2/2", "-1/2", "1/0", "a/3", "1/3x", "0/100001"})
        EXPECT_THROW(parsePartIndex(bad), std::runtime_error) << bad;
    // The parts of a picture cover its strips and rows once each, in order.
    for (const int size : {1, 800, 1200, 4000, 65535}) {
        // The strip count is itself one of the part counts tried, which is the limit where each
        // part holds exactly one strip.
        const int strips = pngStripCount(size, size);
        for (const int count : {1, 2, 3, 7, strips}) {
            // A part cannot be empty, so more parts than strips is an error and not a division
            // with gaps. Size 1, for instance, has a single strip and takes this branch for 2, 3
            // and 7.
            if (count > strips) {
                EXPECT_THROW(partSpan(size, {0, count}), std::runtime_error);
                continue;
            }
            // Where the next part must begin, in strips and in rows. Comparing each start with the
            // previous end rules out gaps and overlaps, and the two checks after the loop show
            // that the last part reaches the bottom.
            int strip = 0, row = 0;
            for (int i = 0; i < count; ++i) {
                const PartSpan s = partSpan(size, {i, count});
                EXPECT_EQ(s.firstStrip, strip);
                EXPECT_EQ(s.firstRow, row);
                EXPECT_GT(s.endStrip, s.firstStrip) << "an empty part";
                strip = s.endStrip;
                row = s.endRow;
            }
            EXPECT_EQ(strip, strips);
            EXPECT_EQ(row, size);
        }
    }
    EXPECT_THROW(partSpan(800, {0, 2}), std::runtime_error);  // one strip: one part
}

// The tool's parts, made by separate processes in any order, join into
// the file one process writes, byte for byte.
TEST(PictureParts, PartsFromSeparateProcessesJoinIntoTheOneProcessFile) {
    struct Case {
        std::string picture;  // options naming the picture
        int count;
    };
    const Case cases[] = {
        {"--view 62.9@1.0,2.0,7.0,8.0 --size 1200", 3},                       // one strip each
        {"--seed 31.9435 --size 2000", 4},                                    // six strips: 1, 2, 1, 2
        {"--view 62.9@4,4,5,5 --size 1200 --supersample 2 --threshold", 2},  // the filter across a part's top
        {"--seed 0.0001 --size 1500", 1},                                     // the whole picture as one part
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        const std::string parts = dir / "parts";
        // The cases use different numbers of parts, so a part left from the previous case would
        // make the join refuse the folder.
        std::filesystem::remove_all(parts);
        std::filesystem::create_directory(parts);
        // Made from the last part to the first, so that no part can depend on an earlier one being
        // there.
        for (int i = c.count - 1; i >= 0; --i) {
            const ToolRun run = runTool(c.picture + " --part " + std::to_string(i) + "/" + std::to_string(c.count) +
                                            " -o " + quoted(parts + "/part" + std::to_string(i)),
                                        dir);
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const ToolRun join = runTool("--join-parts " + quoted(parts) + " -o " + quoted(dir / "joined.png"), dir);
        ASSERT_EQ(join.status, 0) << join.err;
        EXPECT_EQ(join.err, "");
        const ToolRun one = runTool(c.picture + " -o " + quoted(dir / "one.png"), dir);
        ASSERT_EQ(one.status, 0) << one.err;
        const std::string joined = test_support::readFile(dir / "joined.png");
        // Keeps two empty or nearly empty files from passing as equal in the next check.
        EXPECT_GT(joined.size(), 1000u);
        EXPECT_TRUE(joined == test_support::readFile(dir / "one.png")) << "the joined file differs";
    }
}

// The join refuses, before writing anything, folders whose files are not
// exactly the parts of one picture, and names the first offending file.
TEST(PictureParts, TheJoinRefusesWhatDoesNotBelong) {
    TempDir dir;
    const std::string picture = "--view 62.9@1,2,7,8 --size 1200";
    // ASSERT_EQ returns from the function it stands in, here the lambda, so a failed part is
    // recorded and the test body goes on.
    const auto makePart = [&](const std::string& options, const std::string& part, const std::string& path) {
        const ToolRun run = runTool(options + " --part " + part + " -o " + quoted(path), dir);
        ASSERT_EQ(run.status, 0) << run.err;
    };
    // The intact set of three parts. It is copied afresh for each case and never spoilt itself, as
    // the last join of the test uses it again.
    const std::string good = dir / "good";
    std::filesystem::create_directory(good);
    for (int i = 0; i < 3; ++i) makePart(picture, std::to_string(i) + "/3", good + "/p" + std::to_string(i));
    // Spare parts that are each valid alone but belong elsewhere: the same index with another
    // threshold setting, another window, and another number of parts. They stay outside `good`
    // until a case copies one in.
    makePart("--view 62.9@1,2,7,8 --size 1200 --threshold", "1/3", dir / "thresholded1");
    makePart("--view 62.9@1,2,7,9 --size 1200", "2/3", dir / "otherwindow2");
    makePart(picture, "1/2", dir / "half1");
    const std::string part1 = test_support::readFile(good + "/p1");

    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> spoil;
        std::vector<std::string> words;  // in the message
    };
    const auto copy = [](const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    };
    const auto header = part1.substr(0, part1.find("\n\n") + 2);
    // The lambdas run later, inside the loop, so they may name one.png although it is rendered
    // after this table. The expected words also fix which complaint wins: p1b repeats index 1 and
    // comes from a thresholded picture, and it must be reported as another picture, compared with
    // p0, not as a duplicate.
    const Case cases[] = {
        {"missing", [&](const std::string& f) { std::filesystem::remove(f + "/p1"); },
         {"part 1/3 is missing", "2 of 3 parts found"}},
        {"duplicate", [&](const std::string& f) { copy(f + "/p1", f + "/p1-again"); },
         {"p1-again: a second file for part 1/3", "beside", "/p1"}},
        {"foreign file", [&](const std::string& f) { test_support::writeFile(f + "/notes.txt", "hello\n"); },
         {"notes.txt: not a part file"}},
        {"a picture", [&](const std::string& f) { copy(dir / "one.png", f + "/one.png"); },
         {"one.png: not a part file"}},
        {"a folder", [&](const std::string& f) { std::filesystem::create_directory(f + "/sub"); },
         {"sub: not a part file", "not a regular file"}},
        {"another picture", [&](const std::string& f) { copy(dir / "thresholded1", f + "/p1b"); },
         {"p1b: a part of another picture", "thresholded", "/p0"}},
        {"another window", [&](const std::string& f) { copy(dir / "otherwindow2", f + "/p2"); },
         {"p2: a part of another picture", "62.9@1.0,2.0,7.0,9.0"}},
        {"another count", [&](const std::string& f) { copy(dir / "half1", f + "/p1"); },
         {"p1: part 1/2", "another number of parts"}},
        {"cut short", [&](const std::string& f) { test_support::writeFile(f + "/p1", part1.substr(0, part1.size() - 9)); },
         {"p1: the part is cut short"}},
        {"longer", [&](const std::string& f) { test_support::writeFile(f + "/p1", part1 + "x"); },
         {"p1: the part has 1 bytes more"}},
        {"damaged data",
         [&](const std::string& f) {
             std::string bad = part1;
             // Flips one bit past the header. The length still agrees with the header, so this
             // tests the checksum and not the length check.
             bad[header.size() + 100] ^= 0x10;
             test_support::writeFile(f + "/p1", bad);
         },
         {"p1: the part's data is damaged", "CRC-32"}},
        {"wrong rows",
         [&](const std::string& f) {
             std::string bad = part1;
             // Part 1 of this picture starts at row 582. The replacement has the same length and
             // is still well formed, so the line parses and fails only against the strips.
             bad.replace(bad.find("Rows: 582-"), 10, "Rows: 581-");
             test_support::writeFile(f + "/p1", bad);
         },
         {"p1: damaged part file header", "rows and strips"}},
        {"garbled key",
         [&](const std::string& f) {
             std::string bad = part1;
             bad.replace(bad.find("Size:"), 5, "Sise:");
             test_support::writeFile(f + "/p1", bad);
         },
         {"p1: damaged part file header, line 4", "Size: ..."}},
        {"other version",
         [&](const std::string& f) {
             std::string bad = part1;
             // Relies on find returning the first match, the format number in the header's opening
             // part. Any later line ending in " 1" would match as well.
             bad.replace(bad.find(" 1\n"), 2, " 2");
             test_support::writeFile(f + "/p1", bad);
         },
         {"p1: a part file of another format"}},
        {"empty", [&](const std::string& f) { for (int i = 0; i < 3; ++i) std::filesystem::remove(f + "/p" + std::to_string(i)); },
         {"holds no part files"}},
    };
    // The reference file, to copy in as a foreign picture.
    ASSERT_EQ(runTool(picture + " -o " + quoted(dir / "one.png"), dir).status, 0);
    const std::string out = dir / "out.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "try";
        std::filesystem::remove_all(folder);
        // The order matters: a fresh copy, then the hidden file, then the spoiling. In the "empty"
        // case the hidden file is thus still there, and the folder must nevertheless count as
        // holding no parts.
        std::filesystem::copy(good, folder);
        // Hidden files (a part still being written) are passed over.
        test_support::writeFile(folder + "/.p1.part-1-0", "unfinished");
        c.spoil(folder);
        // A marker in the output's place, so the last check of the loop can tell that a refused
        // join left an existing file as it was.
        test_support::writeFile(out, "old");
        const ToolRun run = runTool("--join-parts " + quoted(folder) + " -o " + quoted(out), dir);
        // Status 1 is a refusal of the input, unlike the 2 that
        // ArgumentsThatCannotMakeAPartAreUsageErrors expects for a wrong command line.
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& word : c.words) EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        // The first newline must be the last character, so the message is exactly one line. For an
        // empty message both sides would be npos; the word checks above are what demand some text.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_EQ(test_support::readFile(out), "old") << "the output was replaced";
    }
    // Unspoilt, with the hidden file, it joins.
    test_support::writeFile(good + "/.p1.part-1-0", "unfinished");
    const ToolRun run = runTool("--join-parts " + quoted(good) + " -o " + quoted(out), dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(test_support::readFile(out) == test_support::readFile(dir / "one.png"));
}

// These are refused from the arguments alone, with status 2 and nothing created. A picture of size
// 1200 has three strips, which is why 0/4 fails while 0/2 and 0/3 get as far as the complaint
// about the output.
TEST(PictureParts, ArgumentsThatCannotMakeAPartAreUsageErrors) {
    TempDir dir;
    // Two output names because a part and a joined picture are written to different kinds of file.
    // Both are looked for after each run, whichever one the case used.
    const std::string o = " -o " + quoted(dir / "x");
    const std::string png = " -o " + quoted(dir / "x.png");
    struct Case {
        std::string args;
        std::string words;
    };
    const Case cases[] = {
        {"--seed 1 --size 1200 --part 3/3" + o, "part 3 of 3 does not exist"},
        {"--seed 1 --size 1200 --part 1" + o, "is not I/K"},
        {"--seed 1 --size 1200 --part 0/4" + o, "at most 3 parts, not 4"},
        {"--seed 1 --size 1200 --part 0/2", "-o is missing"},
        {"--seed 1 --size 1200 --part 0/2 --movie m/ --frames 2", "--part and --movie exclude each other"},
        {"--join-parts " + quoted(dir.path().string()), "--join-parts needs -o OUT.png"},
        {"--join-parts " + quoted(dir.path().string()) + " --size 8" + png, "--join-parts and --size exclude"},
        {"--join-parts ''" + png, "--join-parts is empty"},
        {"--join-parts " + quoted(dir.path().string()) + " -o -", "not standard output"},
        {"--seed 1 --size 1200 --part 0/3 -o -", "not standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = runTool(c.args, dir);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x"));
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
    }
}

// A part that cannot be written whole names the file and the system's
// reason, and leaves nothing behind; so does a join that cannot be written.
TEST(PictureParts, AFailedWriteNamesTheReasonAndLeavesNoFile) {
    TempDir dir;
    const View view{62.9, {{1, 2}, {7, 8}}, 1200, false, 1};
    // One generator serves all the calls without being reset. The comparison of "again" with p1 at
    // the end therefore also shows that a part does not depend on how often the generator was used
    // before.
    Mt19937 rng;
    std::filesystem::create_directory(dir / "parts");
    for (int i = 0; i < 3; ++i) writePicturePart(dir / ("parts/p" + std::to_string(i)), view, {i, 3}, rng);
    const auto partBytes = std::filesystem::file_size(dir / "parts/p1");
    {
        // Half the size of an intact part 1, so writing that same part must fail midway. The limit
        // ends with the enclosing block, which is why the three source parts are written before it
        // and the successful writes come after.
        const test_support::FileSizeLimit limit(partBytes / 2);
        try {
            writePicturePart(dir / "cut", view, {1, 3}, rng);
            // Reached only if the call above did not throw, and makes that a failure instead of a
            // silent pass.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(dir / "cut"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
        try {
            joinPictureParts(dir / "parts", dir / "joined.png");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "joined.png"));
    }
    // Without the limit both work, and the part is the one written before.
    writePicturePart(dir / "again", view, {1, 3}, rng);
    EXPECT_TRUE(test_support::readFile(dir / "again") == test_support::readFile(dir / "parts/p1"));
    joinPictureParts(dir / "parts", dir / "joined.png");
    // Shows that the earlier failure was due: the limit was half a part, and the joined file is
    // over one and a half. With parts of 1000 bytes, that is a limit of 500 against more than
    // 1500.
    EXPECT_GT(std::filesystem::file_size(dir / "joined.png"), 3 * partBytes / 2);
}

// Parts of a supersampled picture join into the picture one process
// renders at that factor: its pixels, as libpng decodes them, and its text
// chunks, "Supersample" among them. Parts made at different factors are
// parts of different pictures, and the join refuses them, whichever factor
// the first file has.
TEST(PictureParts, SupersampledPartsJoinAtTheirFactorAndFactorsDoNotMix) {
    struct Case {
        std::string picture;  // options naming the picture, but for the factor
        int factor;
        int count;
    };
    const Case cases[] = {
        {"--view 62.9@1.0,2.0,7.0,8.0 --size 1200", 2, 3},
        {"--seed 31.9435 --size 1200", 3, 2},
    };
    TempDir dir;
    const auto render = [&](const std::string& options, const std::string& path) {
        const ToolRun run = runTool(options + " -o " + quoted(path), dir);
        ASSERT_EQ(run.status, 0) << run.err;
    };
    // Turns the text chunks into pairs, which compare with == and print readably when the check
    // fails. Their order in the file counts too.
    const auto texts = [](const std::string& path) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const PngText& t : readPngTexts(path)) out.emplace_back(t.key, t.text);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture + " at " + std::to_string(c.factor));
        const std::string factor = " --supersample " + std::to_string(c.factor);
        // Two full sets of the same picture: `parts` at the case's factor and `plain` without it.
        // The joins below mix them by swapping single files of the same index.
        const std::string parts = dir / "parts", plain = dir / "plain";
        for (const std::string& folder : {parts, plain}) {
            std::filesystem::remove_all(folder);
            std::filesystem::create_directory(folder);
        }
        for (int i = 0; i < c.count; ++i) {
            const std::string part = " --part " + std::to_string(i) + "/" + std::to_string(c.count);
            render(c.picture + factor + part, parts + "/p" + std::to_string(i));
            render(c.picture + part, plain + "/p" + std::to_string(i));
        }
        const std::string joined = dir / "joined.png", one = dir / "one.png", unsampled = dir / "unsampled.png";
        const ToolRun join = runTool("--join-parts " + quoted(parts) + " -o " + quoted(joined), dir);
        ASSERT_EQ(join.status, 0) << join.err;
        render(c.picture + factor, one);
        render(c.picture, unsampled);

        const Picture got = readPng(joined), want = readPng(one);
        EXPECT_EQ(got.width, 1200);
        EXPECT_EQ(got.height, 1200);
        EXPECT_TRUE(got.rgb == want.rgb) << "the joined pixels differ from the one-process render";
        // Guards the check above: if the factor left the pixels as they were, a join that ignored
        // it would pass unnoticed.
        EXPECT_FALSE(got.rgb == readPng(unsampled).rgb) << "the factor changes nothing: the case shows no fault";
        const auto joinedTexts = texts(joined);
        EXPECT_EQ(joinedTexts, texts(one));
        const std::pair<std::string, std::string> factorText{"Supersample", std::to_string(c.factor)};
        EXPECT_TRUE(std::find(joinedTexts.begin(), joinedTexts.end(), factorText) != joinedTexts.end())
            << "no \"Supersample\" chunk of " << c.factor;
        EXPECT_TRUE(test_support::readFile(joined) == test_support::readFile(one)) << "the joined file differs";

        // One part at the other factor, as the first file or after it.
        for (const int odd : {0, c.count - 1}) {
            SCOPED_TRACE("part " + std::to_string(odd) + " without the factor");
            const std::string mixed = dir / "mixed";
            std::filesystem::remove_all(mixed);
            std::filesystem::copy(parts, mixed);
            const std::string name = "/p" + std::to_string(odd);
            // Overwrites the part under its own name, so the folder stays complete and without
            // duplicates, and the factor is the one thing wrong with it.
            std::filesystem::copy_file(plain + name, mixed + name, std::filesystem::copy_options::overwrite_existing);
            test_support::writeFile(dir / "out.png", "old");
            const ToolRun run = runTool("--join-parts " + quoted(mixed) + " -o " + quoted(dir / "out.png"), dir);
            EXPECT_EQ(run.status, 1) << run.err;
            // The first file sets the picture that the others are compared with. If p0 is the odd
            // one, p1 is the first to disagree and gets named, although p0 was swapped. Otherwise
            // the swapped file itself is named.
            const std::string later = odd == 0 ? "/p1" : name;
            EXPECT_NE(run.err.find(later + ": a part of another picture"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("supersample 1"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("supersample " + std::to_string(c.factor)), std::string::npos) << run.err;
            EXPECT_EQ(test_support::readFile(dir / "out.png"), "old") << "the output was replaced";
        }
    }
}

// Part files whose headers were edited, or whose data is not what the
// header says, each refused by the join naming the file and the reason:
// every header field that decides the picture is checked against the data
// (lengths bounded by what the strips hold, the rows inflated and their
// Adler-32 recomputed, the first and last rows of each part rendered again
// from the view the header names). Nothing is left at the output's name.
TEST(PictureParts, ForgedPartHeadersAreRefused) {
    TempDir dir;
    const std::string picture = "--view 62.9@1,2,7,8 --size 1200";
    const auto makeParts = [&](const std::string& options, const std::string& folder) {
        std::filesystem::create_directory(folder);
        for (int i = 0; i < 3; ++i) {
            const ToolRun run = runTool(options + " --part " + std::to_string(i) + "/3 -o " +
                                            quoted(folder + "/p" + std::to_string(i)),
                                        dir);
            ASSERT_EQ(run.status, 0) << run.err;
        }
    };
    // `other` has the same window and size and differs in its seed, so its parts have the same
    // rows and strips and fit into `good` apart from their content.
    const std::string good = dir / "good", other = dir / "other";
    makeParts(picture, good);
    makeParts("--view 31.9435@1,2,7,8 --size 1200", other);
    const auto part = [&](const std::string& folder, int i) {
        return PartBytes(test_support::readFile(folder + "/p" + std::to_string(i)));
    };
    const auto put = [](const std::string& folder, int i, const PartBytes& p) {
        test_support::writeFile(folder + "/p" + std::to_string(i), p.bytes());
    };
    // Every part edited alike, so that they still agree with each other.
    const auto everyPart = [&](const std::function<void(PartBytes&)>& edit) {
        // `edit` is captured by value because the std::function passed in is a temporary that dies
        // once the table entry is built, while this lambda runs later. The helpers it uses live in
        // the test body and can be held by reference.
        return [&, edit](const std::string& folder) {
            for (int i = 0; i < 3; ++i) {
                PartBytes p = part(folder, i);
                edit(p);
                put(folder, i, p);
            }
        };
    };
    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> forge;
        std::vector<std::string> words;  // in the message, after the file's name
    };
    // Each forgery gets past the cheaper checks to reach the one it is meant for. The edits made
    // in every part keep the headers in agreement, so that rendering rows again must find them.
    // With the window's 7.0 changed to 7.5, row 0 still matches, and the part's last row, 581,
    // gives it away: checking the first row alone would not be enough.
    const Case cases[] = {
        {"one digit of the Adler-32",
         [&](const std::string& f) {
             PartBytes p = part(f, 1);
             std::string adler = p.get("Adler-32");
             // Always changes the digit, whatever it was: '0' becomes '1' and anything else
             // becomes '0'. The data and its CRC-32 stay true, so the lie shows only once the rows
             // are inflated.
             adler[3] = adler[3] == '0' ? '1' : '0';
             put(f, 1, p.set("Adler-32", adler));
         },
         {"/p1: the part's data is damaged or its header edited: the Adler-32 of its rows is",
          ", its header says"}},
        {"no data, Data bytes 0",
         [&](const std::string& f) {
             PartBytes p = part(f, 1);
             // sealed() then writes a length of 0 and the CRC-32 of no bytes, which agree with the
             // file. It is the lower bound on the length that refuses it.
             p.data.clear();
             put(f, 1, p.sealed());
         },
         {"/p1: damaged part file header: 0 bytes of data, where part 1/3 of a 1200 x 1200 picture compresses "
          "into 1 to"}},
        {"a sparse 4 GB part whose CRC-32 matches",
         [&](const std::string& f) {
             PartBytes p = part(f, 1);
             const std::uint64_t bytes = std::uint64_t{4} << 30;
             // Extends the checksum of the real data over the zeros that follow it, without
             // producing them. sealed() cannot be used, since it would describe the short data
             // held in memory.
             const uLong crc = crc32_combine(
                 crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), static_cast<uInt>(p.data.size())),
                 crcOfZeros(bytes - p.data.size()), static_cast<z_off_t>(bytes - p.data.size()));
             char text[32];
             std::snprintf(text, sizeof text, "%020llu", static_cast<unsigned long long>(bytes));
             p.set("Data bytes", text);
             std::snprintf(text, sizeof text, "%08lx", crc);
             p.set("CRC-32", text);
             put(f, 1, p);
             // put() has written the header and the real data. Extending the file then adds the
             // rest as a hole that reads as zeros, so the 4294967296 bytes take hardly any disk
             // space where the file system supports holes.
             ASSERT_EQ(::truncate((f + "/p1").c_str(), static_cast<off_t>(p.header.size() + bytes)), 0);
         },
         {"/p1: damaged part file header: 4294967296 bytes of data, where part 1/3"}},
        {"the seed edited in every part", everyPart([](PartBytes& p) { p.set("Seed", "62.91"); }),
         {"/p0: the part's data is not part 0/3 of 62.91@1.0,2.0,7.0,8.0", "its row 0 is not that picture's"}},
        {"another picture's data under this header",
         [&](const std::string& f) {
             PartBytes p = part(other, 1);
             // The rows, lengths and checksums are all consistent with each other, as they come
             // whole from the other picture. Only comparing with a rendered row, here 582, the
             // first of part 1, can show the swap.
             put(f, 1, p.set("Seed", "62.9"));
         },
         {"/p1: the part's data is not part 1/3 of 62.9@1.0,2.0,7.0,8.0", "its row 582 is not that picture's"}},
        {"the window's second row edited in every part",
         everyPart([](PartBytes& p) { p.set("Window", "1.0,2.0,7.5,8.0"); }),
         {"/p0: the part's data is not part 0/3 of 62.9@1.0,2.0,7.5,8.0", "its row 581 is not that picture's"}},
        {"thresholded in every part", everyPart([](PartBytes& p) { p.set("Thresholded", "yes"); }),
         {"/p0: the part's data is not part 0/3", "thresholded", "is not that picture's"}},
        {"supersampled in every part", everyPart([](PartBytes& p) { p.set("Supersample", "2"); }),
         {"/p0: the part's data is not part 0/3", "supersample 2", "is not that picture's"}},
        {"the size, rows and strips edited in every part",
         everyPart([](PartBytes& p) {
             // stoi stops at the slash, so "1/3" gives the index 1.
             const int i = std::stoi(p.get("Part"));
             // Rows and strips are worked out anew for 1201, so the header agrees with itself. The
             // data still has rows of 1 + 1200 * 3 = 3601 bytes where the header now means 3604,
             // so the filter byte of row 1 is read three bytes too late, from the middle of the
             // colours.
             const PartSpan s = partSpan(1201, {i, 3});
             p.set("Size", "1201")
                 .set("Rows", std::to_string(s.firstRow) + "-" + std::to_string(s.endRow))
                 .set("Strips", std::to_string(s.firstStrip) + "-" + std::to_string(s.endStrip));
         }),
         {"/p0: the part's data is not part 0/3 of 62.9@1.0,2.0,7.0,8.0 at 1201 x 1201", "its row 1 has filter type"}},
        {"the last part's data in a middle part's place",
         [&](const std::string& f) {
             PartBytes p = part(f, 1);
             const PartBytes last = part(f, 2);
             p.data = last.data;
             // sealed() leaves the Adler-32 alone, so it is copied from the last part. With every
             // checksum right, what remains wrong is the final deflate block, after which no
             // further strips could follow.
             put(f, 1, p.sealed().set("Adler-32", last.get("Adler-32")));
         },
         {"/p1: the part's data is not part 1/3", "final block, yet later strips follow"}},
        {"a part's data cut at its end, the header made to match",
         [&](const std::string& f) {
             PartBytes p = part(f, 1);
             // A middle part must end on a whole byte, since the next part's bytes are put
             // straight after it. The cut breaks that, while the length and CRC-32 are made to fit
             // again.
             p.data.resize(p.data.size() - 4);
             put(f, 1, p.sealed());
         },
         {"/p1: the part's data is not part 1/3", "does not end on a byte boundary"}},
        {"the last part's final block cut off, the header made to match",
         [&](const std::string& f) {
             PartBytes p = part(f, 2);
             // One byte is enough to leave the last deflate block unfinished, so the joined stream
             // would never come to its end.
             p.data.resize(p.data.size() - 1);
             put(f, 2, p.sealed());
         },
         {"/p2: the part's data is not part 2/3", "ends before the picture's final block"}},
    };
    // Unforged, the parts join.
    ASSERT_EQ(runTool("--join-parts " + quoted(good) + " -o " + quoted(dir / "joined.png"), dir).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output gets an empty folder of its own, so the check at the end finds any leftover,
        // including a temporary file under another name.
        const std::string folder = dir / "try", out = dir / "out";
        for (const std::string& f : {folder, out}) std::filesystem::remove_all(f);
        std::filesystem::copy(good, folder);
        std::filesystem::create_directory(out);
        c.forge(folder);
        const ToolRun run = runTool("--join-parts " + quoted(folder) + " -o " + quoted(out + "/joined.png"), dir);
        EXPECT_EQ(run.status, 1) << run.err;
        // rfind with position 0 can match only at the very start, so the message must begin with
        // the program's name and the path of the folder.
        EXPECT_EQ(run.err.rfind("quorvane-render: " + folder, 0), 0u) << run.err;
        for (const std::string& word : c.words) EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << "a file is left in the output's folder";
    }
}

// A named pipe among the parts is refused at once, never waited on.
TEST(PictureParts, ANamedPipeAmongThePartsIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string parts = dir / "parts";
    std::filesystem::create_directory(parts);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(runTool("--view 62.9@1,2,7,8 --size 1200 --part " + std::to_string(i) + "/3 -o " +
                              quoted(parts + "/p" + std::to_string(i)),
                          dir)
                      .status,
                  0);
    // The pipe takes the name and place of the missing third part. Opening a pipe to read normally
    // blocks until a writer appears, and no part writer ever does here.
    ASSERT_TRUE(test_support::makeFifo(parts + "/p2"));
    // Set up before the tool runs, so that a join stuck on the pipe ends in a failed check and not
    // in a test that hangs. stop() then tells whether the guard had to step in.
    test_support::HangGuard guard(parts + "/p2", 20);
    const ToolRun run = runTool("--join-parts " + quoted(parts) + " -o " + quoted(dir / "out.png"), dir);
    EXPECT_FALSE(guard.stop()) << "the join waited on the named pipe";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(parts + "/p2: not a part file (a named pipe, not a regular file)"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}
