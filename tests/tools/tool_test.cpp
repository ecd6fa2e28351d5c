// Runs the built quorvane-render as a user would.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "breeding.hpp"
#include "engine.hpp"
#include "hang_guard.hpp"
#include "block_mean.hpp"
#include "expr_tree.hpp"
#include "isa.hpp"
#include "number_text.hpp"
#include "render.hpp"
#include "replace_file.hpp"
#include "temp_holder.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "view_texts.hpp"

using namespace image_util;
using test_support::readPixels;
using test_support::runTool;
using test_support::ToolRun;

namespace {

Picture expectedPicture(double seed, int size, const ZoomWindow& window, bool thresholded) {
    Mt19937 rng;
    Picture p = engineRender(seed, size, size, window, rng);
    if (thresholded) thresholdPixels(p);
    return p;
}

}  // namespace

TEST(Tool, WritesTheProgramsPixelsAndView) {
    struct Case {
        std::string args;
        double seed;
        int size;
        ZoomWindow window;
        bool thresholded;
    };
    const Case cases[] = {
        {"--seed 62.9 --size 48", 62.9, 48, FULL_WINDOW, false},
        {"--seed 0.0001 --size 37 --threshold --window 1,2,4,8", 0.0001, 37, {{1, 2}, {4, 8}}, true},
        {"--window -1.5,2.25,3,3 --size 1 --seed 31.9435", 31.9435, 1, {{-1.5, 2.25}, {3, 3}}, false},
    };
    test_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir / "out.png";
        const ToolRun run = runTool(c.args + " -o '" + out + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Picture written = readPixels(out);
        const Picture expected = expectedPicture(c.seed, c.size, c.window, c.thresholded);
        EXPECT_EQ(written.width, c.size);
        EXPECT_EQ(written.height, c.size);
        EXPECT_EQ(written.rgb, expected.rgb);
        EXPECT_EQ(readView(out), (View{c.seed, c.window, c.size, c.thresholded}));
    }
}

namespace {

// Files a --from may be given, each damaged in its own way, made from a
// good saved picture.
struct Samples {
    std::string saved, plain, notPng, empty, badTextCrc, badImageCrc, truncated, textBomb, hugeText, full;
    std::string textBombAtEnd, itxtBomb, badZtxt, nonSquare, tooWide;
};

std::string chunk(const std::string& type, const std::string& data) {
    const auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
    };
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be(static_cast<std::uint32_t>(data.size())) + body + be(static_cast<std::uint32_t>(crc));
}

// `png` with `extra` chunks right after IHDR (which ends at byte 33).
std::string afterHeader(const std::string& png, const std::string& extra) {
    return png.substr(0, 33) + extra + png.substr(33);
}

Samples makeSamples(const test_support::TempDir& dir) {
    Samples s{dir / "saved.png", dir / "plain.png", dir / "text.png", dir / "empty.png", dir / "bad-text.png",
              dir / "bad-image.png", dir / "cut.png", dir / "bomb.png", dir / "huge.png", dir / "full.png",
              dir / "bomb-at-end.png", dir / "itxt-bomb.png", dir / "bad-ztxt.png", dir / "non-square.png",
              dir / "too-wide.png"};
    std::filesystem::create_symlink("/dev/full", s.full);
    EXPECT_EQ(runTool("--seed 5 --size 8 -o '" + s.saved + "'", dir).status, 0);
    EXPECT_TRUE(writePng(s.plain, 1, 1, std::vector<std::uint8_t>{1, 2, 3}.data()));
    // Every text of a saved picture, but 2 x 1 pixels: no size to take from it.
    EXPECT_TRUE(writePng(s.nonSquare, 2, 1, std::vector<std::uint8_t>(6, 9).data(),
                         viewTexts({{5, FULL_WINDOW}, 2, {false, 1}})));
    test_support::writeFile(s.notPng, "Seed=5\n");
    test_support::writeFile(s.empty, "");
    const std::string good = test_support::readFile(s.saved);
    std::string damaged = good;
    damaged[33 + 8] ^= 1;  // the first text chunk's first letter
    test_support::writeFile(s.badTextCrc, damaged);
    damaged = good;
    damaged[damaged.size() - 20] ^= 1;  // inside the image data
    test_support::writeFile(s.badImageCrc, damaged);
    test_support::writeFile(s.truncated, good.substr(0, good.size() - 30));
    // A zTXt "Seed" of 16 MB of digits compresses to about 16 KB.
    const std::string digits(16u << 20, '1');
    std::vector<Bytef> packed(compressBound(digits.size()));
    uLongf packedSize = packed.size();
    EXPECT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(digits.data()), digits.size(), 9),
              Z_OK);
    const std::string bomb = std::string("Seed\0\0", 6) + std::string(packed.begin(), packed.begin() + packedSize);
    test_support::writeFile(s.textBomb, afterHeader(good, chunk("zTXt", bomb)));
    // After the image data, before IEND (12 bytes).
    test_support::writeFile(s.textBombAtEnd, good.substr(0, good.size() - 12) + chunk("zTXt", bomb) +
                                                 good.substr(good.size() - 12));
    // iTXt: keyword, compressed, method 0, no language, no translated keyword.
    test_support::writeFile(s.itxtBomb, afterHeader(good, chunk("iTXt", std::string("Note\0\1\0\0\0", 9) +
                                                                            bomb.substr(6))));
    test_support::writeFile(s.badZtxt, afterHeader(good, chunk("zTXt", std::string("Note\0\0not zlib", 14))));
    // A header saying 70000 x 70000, more than a render may be.
    const std::string wide = std::string{0, 1, 0x11, 0x70, 0, 1, 0x11, 0x70} + std::string{8, 2, 0, 0, 0};
    test_support::writeFile(s.tooWide, good.substr(0, 8) + chunk("IHDR", wide) + good.substr(33));
    test_support::writeFile(s.hugeText, afterHeader(good, chunk("tEXt", std::string("Seed\0", 5) +
                                                                            std::string(3u << 20, '1'))));
    return s;
}

}  // namespace

TEST(Tool, ArgumentListsGiveTheirExitStatusAndMessage) {
    test_support::TempDir dir;
    const std::string out = dir / "x.png";
    const std::string o = " -o '" + out + "'";
    const Samples s = makeSamples(dir);
    const auto from = [&](const std::string& path) { return "--from '" + path + "' --size 8" + o; };
    struct Case {
        std::string args;
        int status;
        std::vector<std::string> words;  // in the message, in any order
    };
    const std::string usage = "try --help";
    const Case cases[] = {
        // Usage errors: one line, a pointer to --help.
        {"", 2, {"no arguments", usage}},
        {"--seed 1" + o, 2, {"--size is missing", usage}},
        {"--size 8" + o, 2, {"--seed, --view or --from is missing", usage}},
        {"--window 0,0,1,1 --size 8" + o, 2, {"--window needs --seed", usage}},
        {"--seed 1 --size 8", 2, {"-o is missing", usage}},
        {"--seed 1 --size 0" + o, 2, {"--size", "\"0\"", "out of range 1 to 65535"}},
        {"--seed 1 --size 65536" + o, 2, {"--size", "out of range 1 to 65535"}},
        {"--seed 1 --size 8.5" + o, 2, {"--size", "\"8.5\" has characters after the number"}},
        {"--seed 1 --size x" + o, 2, {"--size", "\"x\" is not a whole number"}},
        {"--seed abc --size 8" + o, 2, {"--seed", "\"abc\"", "not a number"}},
        {"--seed nan --size 8" + o, 2, {"--seed", "not a number"}},
        {"--seed inf --size 8" + o, 2, {"--seed", "\"inf\"", "not finite"}},
        {"--seed -Infinity --size 8" + o, 2, {"--seed", "not finite"}},
        {"--seed 1e999 --size 8" + o, 2, {"--seed", "out of the range of a double"}},
        {"--seed 1 --size 8 --window 1,2,3" + o, 2, {"--window", "not four numbers"}},
        {"--seed 1 --size 8 --window 1,2,3,4,5" + o, 2, {"--window", "not four numbers"}},
        {"--seed 1 --size 8 --window 1,2,x,4" + o, 2, {"--window", "\"x\"", "not a number"}},
        {"--seed 1 --size 8 --window 1,2,inf,4" + o, 2, {"--window", "not finite"}},
        {"--seed 1 --size 8 --bogus" + o, 2, {"unknown option \"--bogus\"", usage}},
        {"--seed 1 --size 8 stray" + o, 2, {"unexpected argument \"stray\"", usage}},
        {"--seed 1 --size 8 --seed 2" + o, 2, {"--seed given twice"}},
        {"--seed 1 --size" + o, 2, {"unexpected argument", "x.png"}},  // "-o" read as the size
        {"--seed 1 --size 8 -o", 2, {"-o needs a value OUT.png"}},
        {"--seed 1 --size 8 -o ''", 2, {"-o is empty"}},
        {"--seed 1 --size 8 -o '" + (dir / "x.jpg") + "'", 2, {"x.jpg\" does not end in .png", "--force-name"}},
        {"--seed 1 --size 8 --force-name", 2, {"--force-name needs -o"}},
        {"--seed 1 --size 8 --print-tree -o -", 2, {"--print-tree and -o - both write to standard output"}},
        {"-h --help", 2, {"--help given twice"}},
        {"--seed 1 --size 8 --threshold=yes" + o, 2, {"--threshold takes no value"}},
        {"--seed 1 --size 8 --supersample 0" + o, 2, {"--supersample", "out of range 1 to 8"}},
        {"--seed 1 --size 8 --supersample 9" + o, 2, {"--supersample", "out of range 1 to 8"}},
        {"--view 62.9@1,2,3 --size 8" + o, 2, {"view \"62.9@1,2,3\"", "3 parts"}},
        {"--view 0@1,2,3,4 --size 8" + o, 2, {"not above 0"}},
        {"--view inf --size 8" + o, 2, {"not finite"}},
        {"--view 62.9 --seed 62.9 --size 8" + o, 2, {"--view and --seed exclude each other"}},
        {"--view 62.9 --window 1,2,3,4 --size 8" + o, 2, {"--view and --window exclude each other"}},
        {"--view 62.9 --from '" + s.saved + "' --size 8" + o, 2, {"--view and --from exclude each other"}},
        {"--from '" + s.saved + "' --size 8 --seed 1" + o, 2, {"--from and --seed exclude each other"}},
        {"--from '" + s.saved + "' --size 8 --threshold" + o, 2, {"--from and --threshold exclude each other"}},
        {"--from '" + s.saved + "' --size 8 --window 0,0,1,1" + o, 2, {"--from and --window exclude each other"}},
        {"--from '" + s.nonSquare + "'" + o, 2, {"non-square.png", "2 x 1", "not square", "give --size"}},
        {"--from '" + s.tooWide + "'" + o, 2, {"too-wide.png", "70000 pixels wide, more than 65535", "give --size"}},
        // --from files that cannot be read say why.
        {from(dir / "missing.png"), 2, {"missing.png", "No such file or directory"}},
        {from(dir.path().string()), 2, {"Is a directory"}},
        {from(s.empty), 2, {"empty.png", "not a PNG file", "empty"}},
        {from(s.notPng), 2, {"text.png", "not a PNG file"}},
        {from(s.plain), 2, {"plain.png", "no \"Seed\" text"}},
        {from(s.badTextCrc), 2, {"bad-text.png", "bad CRC checksum", "tEXt", "byte 33"}},
        {from(s.badImageCrc), 2, {"bad-image.png", "bad CRC checksum", "IDAT"}},
        {from(s.truncated), 2, {"cut.png", "truncated"}},
        {from(s.textBomb), 2, {"bomb.png", "text chunk is too large", "zTXt", "byte 33 unpacks to more"}},
        {from(s.hugeText), 2, {"huge.png", "text chunk is too large", "tEXt", "holds more than 1048576 bytes"}},
        {from(s.textBombAtEnd), 2, {"bomb-at-end.png", "text chunk is too large", "zTXt", "unpacks to more"}},
        {from(s.itxtBomb), 2, {"itxt-bomb.png", "text chunk is too large", "iTXt", "unpacks to more"}},
        {from(s.badZtxt), 2, {"bad-ztxt.png", "damaged", "zTXt", "cannot be unpacked"}},
        // Pictures that cannot be written name the file and the system's reason.
        {"--seed 1 --size 8 -o '" + (dir / "no-such-folder/x.png") + "'", 1,
         {"no-such-folder/x.png", "No such file or directory"}},
        {"--seed 1 --size 8 -o '" + dir.path().string() + "'", 1, {dir.path().string(), "Is a directory"}},
        {"--seed 1 --size 8 -o '" + s.saved + "/x.png'", 1, {"saved.png/x.png", "Not a directory"}},
        // /dev/full through a link: should the tool ever remove what it
        // failed to write, it removes the link, not the device.
        {"--seed 1 --size 8 -o '" + s.full + "'", 1, {"full.png", "No space left on device"}},
        // A window whose corners coincide in a coordinate: rendered, with a
        // warning.
        {"--seed 1 --size 8 --window 3,3,3,3" + o, 0, {"warning", "same row coordinate 3.0", "same column"}},
        {"--seed 1 --size 8 --window 2,-1e-300,7,-1e-300" + o, 0, {"warning", "same column coordinate -1e-300"}},
        // A window whose span is more than a double holds has no finite
        // pixels or cells: refused, as everywhere a view enters.
        {"--seed 1 --size 8 --window -1e308,0,1e308,1" + o, 2, {"rows from -1e+308 to 1e+308 span more than a double holds"}},
        {"--seed -5 --size 8" + o, 2, {"--seed -5.0 is not above 0"}},
        {"--seed ' 62.9 ' --window ' 3 , 3, 6 ,6' --size 8" + o, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove(out);
        const ToolRun run = runTool(c.args, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        for (const std::string& word : c.words) EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        if (c.status != 0) {
            ASSERT_FALSE(run.err.empty());
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            EXPECT_TRUE(std::filesystem::exists(out));
        }
    }
    // No temporary file left behind by any of them.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    EXPECT_TRUE(std::filesystem::is_symlink(s.full));
}

TEST(Tool, HelpListsEveryOptionTheParserTakes) {
    test_support::TempDir dir;
    const ToolRun help = runTool("--help", dir);
    ASSERT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("Usage: quorvane-render"), std::string::npos);
    EXPECT_NE(help.out.find("Example:\n  quorvane-render "), std::string::npos);
    // Option lines: two spaces, the option, its value's name if it takes one.
    std::istringstream lines(help.out);
    std::vector<std::pair<std::string, std::string>> options;  // name, value name
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        options.emplace_back(name, value.empty() || !std::isupper(static_cast<unsigned char>(value[0])) ? "" : value);
    }
    std::set<std::string> names;
    for (const auto& [name, value] : options) names.insert(name);
    for (const char* expected : {"--seed", "--window", "--view", "--from", "--size", "--threshold", "--supersample",
                                 "-o", "--print-tree", "--help", "--version"})
        EXPECT_TRUE(names.count(expected)) << expected << " missing from --help";
    // Every option listed is known to the parser, with or without a value as
    // listed; one that is not listed is refused.
    for (const auto& [name, value] : options) {
        SCOPED_TRACE(name);
        const ToolRun run = runTool(name + (value.empty() ? "" : " 1"), dir);
        EXPECT_EQ(run.err.find("unknown option"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("needs a value"), std::string::npos) << run.err;
        if (!value.empty()) {
            const ToolRun without = runTool(name, dir);
            EXPECT_NE(without.err.find(name + " needs a value " + value), std::string::npos) << without.err;
        } else if (name != "--help" && name != "--version") {
            const ToolRun twice = runTool(name + " " + name, dir);
            EXPECT_NE(twice.err.find(name + " given twice"), std::string::npos) << twice.err;
        }
    }
    EXPECT_NE(runTool("--seed 1 --size 8 --smooth", dir).err.find("unknown option"), std::string::npos);
    const ToolRun version = runTool("--version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("quorvane-render (Quorvane) ", 0), 0u) << version.out;
}

TEST(Tool, ViewGivesTheSameFileAsSeedAndWindow) {
    test_support::TempDir dir;
    const std::string a = dir / "a.png", b = dir / "b.png";
    for (const char* view : {"62.9@2.5,1,6,8.25", "0.0001", "31.9435@-3,4,1e-05,4.5"}) {
        SCOPED_TRACE(view);
        const SeedView v = parseViewText(view);
        const std::string window = NumberText(v.window.first.row) + "," + NumberText(v.window.first.col) + "," +
                                   NumberText(v.window.second.row) + "," + NumberText(v.window.second.col);
        ASSERT_EQ(runTool(std::string("--view ") + view + " --size 23 --threshold -o '" + a + "'", dir).status, 0);
        ASSERT_EQ(runTool("--seed " + NumberText(v.seed) + " --window " + window + " --size 23 --threshold -o '" + b +
                              "'",
                          dir)
                      .status,
                  0);
        EXPECT_EQ(test_support::readFile(a), test_support::readFile(b));
        EXPECT_EQ(readView(a), (View{v.seed, v.window, 23, true}));
    }
}

TEST(Tool, SupersampledPicturesAreBlockMeansOfThePlainRender) {
    test_support::TempDir dir;
    const std::string out = dir / "smooth.png";
    const ZoomWindow window{{1, 2}, {4, 8}};
    for (const bool thresholded : {false, true}) {
        SCOPED_TRACE(thresholded ? "thresholded" : "plain");
        const ToolRun run = runTool(std::string("--seed 62.9 --window 1,2,4,8 --size 15 --supersample 3") +
                                        (thresholded ? " --threshold" : "") + " -o '" + out + "'",
                                    dir);
        ASSERT_EQ(run.status, 0) << run.err;
        Picture expected = test_support::blockMean(expectedPicture(62.9, 45, window, false), 3);
        if (thresholded) thresholdPixels(expected);
        EXPECT_EQ(readPixels(out).rgb, expected.rgb);
        EXPECT_EQ(readView(out), (View{62.9, window, 15, thresholded, 3}));
    }
    // --from keeps the supersampling saved in the picture unless told otherwise.
    const std::string again = dir / "again.png";
    ASSERT_EQ(runTool("--from '" + out + "' --size 7 -o '" + again + "'", dir).status, 0);
    EXPECT_EQ(readView(again), (View{62.9, window, 7, true, 3}));
    Picture expected = test_support::blockMean(expectedPicture(62.9, 21, window, false), 3);
    thresholdPixels(expected);
    EXPECT_EQ(readPixels(again).rgb, expected.rgb);
    ASSERT_EQ(runTool("--from '" + out + "' --size 7 --supersample 1 -o '" + again + "'", dir).status, 0);
    EXPECT_EQ(readView(again), (View{62.9, window, 7, true, 1}));
    EXPECT_EQ(readPixels(again).rgb, expectedPicture(62.9, 7, window, true).rgb);
}

// A disk that fills up while an existing picture is being replaced: the
// tool runs with a file size limit (RLIMIT_FSIZE, which makes writes fail
// part-way just as a full disk does).
TEST(Tool, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    test_support::TempDir dir;
    const std::string out = dir / "keep.png";
    ASSERT_EQ(runTool("--seed 0.0001 --size 8 -o '" + out + "'", dir).status, 0);
    const std::string before = test_support::readFile(out);
    ASSERT_LT(before.size(), 4096u);
    // 8 blocks of 512 bytes: the old picture fits, a 200 x 200 one does not.
    const ToolRun run = runTool("--seed 62.9 --size 200 -o '" + out + "'", dir, "ulimit -f 8; ");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(out + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_EQ(test_support::readFile(out), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.png", "stderr.txt"}));
}

TEST(Tool, ReplacingAFileKeepsItsPermissionsAndLinks) {
    test_support::TempDir dir;
    const std::string real = dir / "real.png", link = dir / "link.png";
    ASSERT_EQ(runTool("--seed 5 --size 8 -o '" + real + "'", dir).status, 0);
    std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    std::filesystem::create_symlink("real.png", link);
    ASSERT_EQ(runTool("--seed 62.9 --size 9 -o '" + link + "'", dir).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readView(real).seed, 62.9);
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST(Tool, PrintsTheTreeWithEveryBit) {
    test_support::TempDir dir;
    for (double seed : {0.0001, 62.9}) {
        Mt19937 rng;
        const std::string expected = printTree(growTree(seed, rng), "%.17g") + "\n";
        for (const std::string& args : {"--print-tree --size 4 --seed " + NumberText(seed),
                                        "--seed " + NumberText(seed) + " --print-tree",
                                        "--print-tree --view " + NumberText(seed) + "@1,2,3,4"}) {
            const ToolRun alone = runTool(args, dir);
            EXPECT_EQ(alone.status, 0) << alone.err;
            EXPECT_EQ(alone.out, expected);
        }
        const std::string out = dir / "t.png";
        const ToolRun withPicture = runTool("--print-tree --size 4 --seed " + NumberText(seed) + " -o '" + out + "'", dir);
        EXPECT_EQ(withPicture.status, 0) << withPicture.err;
        EXPECT_EQ(withPicture.out, expected);
        EXPECT_TRUE(std::filesystem::exists(out));
    }
}

// A bred view is a function of its text: two processes print the same
// tree and write the same bytes as the library makes in this one, and the
// picture keeps its view. --children writes the children's texts; a text
// that does not read is refused with status 2.
TEST(Tool, BredViewsAreTheSameInEveryProcess) {
    test_support::TempDir dir;
    const std::string genome = "(62.9~3*31.9435)~2~5";
    const SeedView view(62.9, {{3, 3}, {6, 6}}, genome);
    const std::string tree = printTree(*genomeTree(parseGenome(genome)), "%.17g") + "\n";
    // The genome's tree rendered here, straight from the engine.
    const Program program(*genomeTree(parseGenome(genome)), 48, 48, view.window);
    Picture here{48, 48, std::vector<std::uint8_t>(48 * 48 * 3)};
    program.render(0, 48, here.rgb.data());
    Mt19937 rng;
    EXPECT_EQ(engineRender(view, 48, 48, rng).rgb, here.rgb);
    std::vector<std::string> files;
    for (const char* name : {"a.png", "b.png"}) {
        SCOPED_TRACE(name);
        const std::string out = dir / name;
        const ToolRun run = runTool("--view '" + viewText(view) + "' --print-tree --size 48 -o '" + out + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, tree);
        EXPECT_EQ(test_support::readPixels(out).rgb, here.rgb);
        EXPECT_EQ(readView(out), (View{view, 48}));
        files.push_back(test_support::readFile(out));
    }
    EXPECT_EQ(files[0], files[1]);
    // The tree differs from the seed's.
    EXPECT_NE(tree, runTool("--seed 62.9 --print-tree", dir).out);

    const ToolRun children = runTool("--children '" + genome + "' --count 3", dir);
    EXPECT_EQ(children.status, 0) << children.err;
    EXPECT_EQ(children.out, genome + "~1\n" + genome + "~2\n" + genome + "~3\n");
    const ToolRun crossings = runTool("--children '(62.9*31.9435)' --count 2", dir);
    EXPECT_EQ(crossings.out, "(62.9*31.9435)~1\n(62.9*31.9435)~2\n") << crossings.err;

    const ToolRun refused = runTool("--view '62.9~3~@3,3,6,6' --size 8 -o '" + std::string(dir / "r.png") + "'", dir);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("genome \"62.9~3~\""), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.png"));
}

TEST(Tool, RendersASavedViewAgainAtAnotherSize) {
    test_support::TempDir dir;
    const std::string saved = dir / "saved.png";
    ASSERT_EQ(runTool("--seed 62.9 --size 24 --window 2,1,6,8.5 --threshold -o '" + saved + "'", dir).status, 0);
    const std::string bigger = dir / "bigger.png";
    const ToolRun run = runTool("--from '" + saved + "' --size 50 -o '" + bigger + "'", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const ZoomWindow window{{2, 1}, {6, 8.5}};
    EXPECT_EQ(readView(bigger), (View{62.9, window, 50, true}));
    EXPECT_EQ(readPixels(bigger).rgb, expectedPicture(62.9, 50, window, true).rgb);
    // Without -o the picture goes beside the saved one.
    ASSERT_EQ(runTool("--from '" + saved + "' --size 30", dir).status, 0);
    EXPECT_EQ(readView(dir / "saved-30.png"), (View{62.9, window, 30, true}));
}

TEST(Tool, SameFileAtEveryInstructionSetLevel) {
    test_support::TempDir dir;
    test_support::expectSameFileAtEveryIsa("--seed 62.9 --size 203 --window 1,2,4.5,8", dir);
}

TEST(Tool, RefusedInstructionSetLevelExitsWithOneNamingIt) {
    test_support::TempDir dir;
    std::vector<std::string> refused = {"avx1024", "AVX2"};
    if (widestIsa() < Isa::Avx512) refused.push_back("avx512");
    for (const std::string& value : refused) {
        const std::string out = dir / "out.png";
        const ToolRun run = runTool("--seed 62.9 --size 16 -o '" + out + "'", dir, "QUORVANE_ISA=" + value);
        EXPECT_EQ(run.status, 1) << value;
        EXPECT_NE(run.err.find("QUORVANE_ISA=" + value + ": "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << value;
    }
}

namespace {

std::uint32_t bigEndian32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) << 24 | std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

std::string packed(const std::string& text) {
    std::vector<Bytef> out(compressBound(text.size()));
    uLongf size = out.size();
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// `png` with every tEXt chunk written again in another kind: "iTXt" (plain),
// "iTXt-z" (compressed) or "zTXt".
std::string retexted(const std::string& png, const std::string& kind) {
    std::string out = png.substr(0, 8);
    int rewritten = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = bigEndian32(png, at);
        const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        if (type == "tEXt") {
            const std::size_t nul = data.find('\0');
            const std::string key = data.substr(0, nul), text = data.substr(nul + 1);
            if (kind == "zTXt")
                out += chunk("zTXt", key + std::string("\0\0", 2) + packed(text));
            else if (kind == "iTXt")
                out += chunk("iTXt", key + std::string("\0\0\0\0\0", 5) + text);
            else
                out += chunk("iTXt", key + std::string("\0\1\0\0\0", 5) + packed(text));
            ++rewritten;
        } else {
            out += png.substr(at, 12 + length);
        }
        at += 12 + length;
    }
    if (rewritten < 5) throw std::runtime_error("the saved picture holds too few text chunks");
    return out;
}

}  // namespace

TEST(Tool, TextsAreReadFromEveryKindOfTextChunk) {
    // The same texts as tEXt, zTXt, iTXt and compressed iTXt: the same view,
    // and --from renders the same file from each.
    test_support::TempDir dir;
    const std::string saved = dir / "saved.png";
    ASSERT_EQ(runTool("--view 62.9@3.0,3.5,6.0,6.5 --size 12 --threshold --supersample 2 -o '" + saved + "'", dir)
                  .status,
              0);
    const View view = readView(saved);
    ASSERT_EQ(view, (View{62.9, {{3, 3.5}, {6, 6.5}}, 12, true, 2}));
    const std::string again = dir / "again.png";
    ASSERT_EQ(runTool("--from '" + saved + "' --size 12 -o '" + again + "'", dir).status, 0);
    const std::string expected = test_support::readFile(again);
    for (const std::string kind : {"zTXt", "iTXt", "iTXt-z"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir / ("as-" + kind + ".png");
        test_support::writeFile(path, retexted(test_support::readFile(saved), kind));
        EXPECT_EQ(readView(path), view);
        const ToolRun run = runTool("--from '" + path + "' --size 12 -o '" + again + "'", dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test_support::readFile(again), expected);
    }
}

TEST(Tool, LeftoversOfAKilledRenderAreRemovedByTheNextWriteBesideThem) {
    test_support::TempDir dir;
    const std::string out = dir / "big.png";
    // A render killed in the middle of its write leaves its temporary file.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(QUORVANE_RENDER_PATH, QUORVANE_RENDER_PATH, "--seed", "31.9435", "--size", "20000", "-o", out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string left;
    for (int i = 0; i < 600 && left.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string()[0] == '.') left = entry.path().filename().string();
        if (left.empty()) ::usleep(50000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(left.empty()) << "the render never started writing";
    ASSERT_TRUE(std::filesystem::exists(dir / left));
    EXPECT_TRUE(image_util::isTemporaryName(left)) << left;
    // One of a writer that still runs (it holds its lock), and a file of
    // the user's, stay.
    const std::string live = std::filesystem::path(image_util::temporaryName(dir / "other.png", 0)).filename().string();
    test_support::writeFile(dir / live, "in the making");
    test_support::writeFile(dir / ".notes", "mine");
    const pid_t writer = temp_holder::locking(dir / live);

    const ToolRun run = runTool("--seed 5 --size 8 -o '" + dir / "small.png" + "'", dir);
    temp_holder::end(writer);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / left)) << "the leftover stayed";
    EXPECT_EQ(test_support::readFile(dir / live), "in the making");
    EXPECT_EQ(test_support::readFile(dir / ".notes"), "mine");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Every mode that writes files clears the leftovers of killed writes
// beside its output (unlocked files named as temporary files), and only
// those: a running writer's locked file and the user's look-alikes stay.
TEST(Tool, EveryWritingModeClearsLeftoversBesideItsOutput) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "parts");
    ASSERT_EQ(runTool("--seed 5 --size 8 --part 0/1 -o '" + dir / "parts/p0" + "'", dir).status, 0);
    test_support::writeFile(dir / "views.txt", "62.9@0,0,9,9\n31.9435@1,1,8,8\n");
    const std::string out = dir / "out/";
    const std::string modes[] = {
        "--seed 5 --size 8 -o '" + out + "a.png'",
        "--seed 5 --size 8 --part 0/1 -o '" + out + "p0'",
        "--join-parts '" + dir / "parts" + "' -o '" + out + "j.png'",
        "--contact-sheet '" + dir / "views.txt" + "' --size 16 -o '" + out + "s.png'",
        "--seeds 10000:10002 -o '" + out + "'",
        "--view 62.9@3,3,6,6 --movie '" + out + "m.mp4' --frames 2 --size 16",
        "--view 62.9@3,3,6,6 --movie '" + out + "' --frames 2 --size 16",
    };
    for (const std::string& mode : modes) {
        SCOPED_TRACE(mode);
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        const std::string leftover = ".a.png.part-somehost-123-0", running = ".b.png.part-somehost-124-0";
        const std::vector<std::string> keep = {"state.txt.tmp-backup", ".notes.part-1", ".c.png.part-x-1-k"};
        for (const std::string& name : keep) test_support::writeFile(out + name, "mine");
        test_support::writeFile(out + leftover, "left");
        test_support::writeFile(out + running, "in the making");
        const pid_t writer = temp_holder::locking(out + running);
        const ToolRun run = runTool(mode, dir);
        temp_holder::end(writer);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out + leftover)) << "the leftover stayed";
        EXPECT_EQ(test_support::readFile(out + running), "in the making");
        for (const std::string& name : keep) EXPECT_EQ(test_support::readFile(out + name), "mine") << name;
    }
}

TEST(Tool, DashHIsHelp) {
    test_support::TempDir dir;
    const ToolRun shortForm = runTool("-h", dir), longForm = runTool("--help", dir);
    EXPECT_EQ(shortForm.status, 0) << shortForm.err;
    EXPECT_EQ(shortForm.err, "");
    EXPECT_EQ(shortForm.out, longForm.out);
    // Help and nothing else, as with --help.
    const std::string out = dir / "x.png";
    const ToolRun withOthers = runTool("--seed 1 --size 8 -h -o '" + out + "'", dir);
    EXPECT_EQ(withOthers.status, 0) << withOthers.err;
    EXPECT_EQ(withOthers.out, longForm.out);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Tool, OutputNamesEndInPngUnlessForced) {
    test_support::TempDir dir;
    const std::string reference = dir / "reference.png";
    ASSERT_EQ(runTool("--seed 31.9435 --size 9 -o '" + reference + "'", dir).status, 0);
    const std::string expected = test_support::readFile(reference);
    struct Case {
        std::string name, extra;
        bool written;
    };
    const Case cases[] = {
        {"upper.PNG", "", true},       {"mixed.pNg", "", true},         {"plain.jpg", "", false},
        {"none", "", false},           {"double.png.jpg", "", false},   {"dot.png.", "", false},
        {"short.pn", "", false},       {"forced.jpg", " --force-name", true},
        {"forced", " --force-name", true},
    };
    // Devices keep no name: writing to them is not judged by it.
    const ToolRun null = runTool("--seed 31.9435 --size 9 -o /dev/null", dir);
    EXPECT_EQ(null.status, 0) << null.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.extra);
        const std::string out = dir / c.name;
        const ToolRun run = runTool("--seed 31.9435 --size 9 -o '" + out + "'" + c.extra, dir);
        EXPECT_EQ(run.status, c.written ? 0 : 2) << run.err;
        EXPECT_EQ(std::filesystem::exists(out), c.written);
        if (c.written) {
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(test_support::readFile(out) == expected);
        } else {
            EXPECT_NE(run.err.find("\"" + out + "\" does not end in .png"), std::string::npos) << run.err;
        }
    }
}

TEST(Tool, DashOWritesThePngToStandardOutput) {
    test_support::TempDir dir;
    const std::string args = "--view 62.9@1,2,4,8 --size 37 --supersample 2 --threshold";
    const std::string file = dir / "file.png";
    ASSERT_EQ(runTool(args + " -o '" + file + "'", dir).status, 0);
    const std::string expected = test_support::readFile(file);
    ASSERT_GT(expected.size(), 100u);
    const ToolRun piped = runTool(args + " -o -", dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes, not " << expected.size();
    // Appended where standard output stands, not written over the file.
    const std::string appended = dir / "appended";
    test_support::writeFile(appended, "before\n");
    const ToolRun append = runTool(args + " -o - >>'" + appended + "'", dir);
    EXPECT_EQ(append.status, 0) << append.err;
    EXPECT_TRUE(test_support::readFile(appended) == "before\n" + expected);
    // A write that fails is reported as such.
    const ToolRun full = runTool(args + " -o - >/dev/full", dir);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("standard output: cannot write the picture (No space left on device)"),
              std::string::npos)
        << full.err;
    // The picture of a saved one, as it was.
    const ToolRun from = runTool("--from '" + file + "' -o -", dir);
    EXPECT_EQ(from.status, 0) << from.err;
    EXPECT_TRUE(from.out == expected);
}

// A reader that stops early (quorvane-render -o - | head -c 100): the
// program says the output pipe was closed and exits with 1, instead of
// ending by SIGPIPE without a word.
TEST(Tool, AReaderThatClosesThePipeIsReported) {
    test_support::TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const std::string errPath = dir / "stderr.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // As a shell starts it: SIGPIPE as the default.
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(QUORVANE_RENDER_PATH, QUORVANE_RENDER_PATH, "--seed", "31.9435", "--size", "3000", "-o", "-",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char head[100];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(out[0], head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, sizeof head);
    EXPECT_EQ(std::string(head + 1, 3), "PNG");
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = test_support::readFile(errPath);
    EXPECT_EQ(err, "quorvane-render: standard output: cannot write the picture (the output pipe was closed by its "
                   "reader)\n");
}

// A --from picture that is a named pipe is refused, never waited on,
// whether its size is read from it or given.
TEST(Tool, AFromFileThatIsANamedPipeIsRefusedWithoutWaiting) {
    test_support::TempDir dir;
    const std::string pipe = dir / "saved.png";
    ASSERT_TRUE(test_support::makeFifo(pipe));
    for (const std::string size : {"", " --size 8"}) {
        SCOPED_TRACE(size);
        test_support::HangGuard guard(pipe, 20);
        const ToolRun run = runTool("--from '" + pipe + "'" + size + " -o '" + dir / "x.png" + "'", dir);
        EXPECT_FALSE(guard.stop()) << "the tool waited on the named pipe";
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(pipe + ": cannot read (a named pipe, not a regular file)"), std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
    }
}

TEST(Tool, DashORefusesATerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal to stand for a terminal: " << std::strerror(errno);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    test_support::TempDir dir;
    const ToolRun run = runTool("--seed 1 --size 8 -o - >'" + terminal + "'", dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("-o - writes the PNG to standard output, which is a terminal"), std::string::npos)
        << run.err;
    // Nothing reached the terminal.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_LE(::read(master, &byte, 1), 0);
    ::close(master);
}

TEST(Tool, FromWithoutSizeRendersAtTheSavedSize) {
    test_support::TempDir dir;
    const std::string saved = dir / "saved.png";
    ASSERT_EQ(runTool("--view 62.9@2,1,6,8.5 --size 23 --threshold --supersample 2 -o '" + saved + "'", dir).status,
              0);
    const std::string again = dir / "again.png";
    const ToolRun run = runTool("--from '" + saved + "' -o '" + again + "'", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(test_support::readFile(again) == test_support::readFile(saved));
    // Beside it, named by the size.
    ASSERT_EQ(runTool("--from '" + saved + "'", dir).status, 0);
    EXPECT_TRUE(test_support::readFile(dir / "saved-23.png") == test_support::readFile(saved));
    // The header decides, not the "Size" text.
    const std::string other = dir / "other.png";
    ASSERT_TRUE(writePng(other, 3, 3, std::vector<std::uint8_t>(27, 1).data(),
                         viewTexts({{62.9, {{2, 1}, {6, 8.5}}}, 23, {true, 2}})));
    ASSERT_EQ(runTool("--from '" + other + "' -o '" + again + "'", dir).status, 0);
    EXPECT_EQ(readView(again), (View{62.9, {{2, 1}, {6, 8.5}}, 3, true, 2}));
    EXPECT_EQ(readPixels(again).width, 3);
}
