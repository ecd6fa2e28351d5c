// Runs the built quorvane-render as a user would.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expr_tree.hpp"
#include "isa.hpp"
#include "number_text.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace image_util;

namespace {

// Tests the command-line renderer from outside: each run goes through the shell, and its exit
// status, standard output and standard error are captured for the checks. Pictures and trees are
// compared with ones computed in this process by the library's own functions, and the view stored
// in a PNG is read back and compared too. The tests expect status 0 for success, 2 for unusable
// arguments, and 1 for an output path that cannot be written or a refused instruction-set level.
// Every test works in a scratch folder of its own.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the tool with `args` (already quoted for the shell), and
// environment variables `env` ("NAME=value ...", quoted likewise).
ToolRun runTool(const std::string& args, const test_support::TempDir& dir, const std::string& env = "") {
    // popen reads standard output alone, so errors take the way over a file. The shell truncates
    // it on each run, so nothing from an earlier run is left in it.
    const std::string errPath = dir / "stderr.txt";
    // Assignments ahead of the program's name hold for this one command and leave the test's own
    // environment as it was.
    const std::string command =
        env + " '" + QUORVANE_RENDER_PATH + "' " + args + " 2>'" + errPath + "'";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    // Reads to the end before pclose, so the tool is not cut off while still writing; appending by
    // count keeps zero bytes as well.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    // -1, for a shell that did not exit normally, matches none of the statuses the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = test_support::readFile(errPath);
    return run;
}

Picture readPixels(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    // Must come before PNG_IMAGE_SIZE, which works out the buffer's size from this format.
    image.format = PNG_FORMAT_RGB;
    Picture p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path);
    return p;
}

// Starts from a fresh generator on every call, so a picture depends on the arguments alone and not
// on those made before it.
Picture expectedPicture(double seed, int size, const ZoomWindow& window, bool thresholded) {
    Mt19937 rng;
    Picture p = renderPicture(seed, size, size, window, rng);
    if (thresholded) thresholdPixels(p);
    return p;
}

}  // namespace

// Checks the whole way from arguments to file: the pixels must equal the library's exactly, and
// the stored view must give back seed, window, size and threshold.
TEST(Tool, WritesTheProgramsPixelsAndView) {
    struct Case {
        std::string args;
        double seed;
        int size;
        ZoomWindow window;
        bool thresholded;
    };
    // The first case leaves out --window and so expects the full one. The four window numbers are
    // two pairs: 1,2,4,8 becomes {1, 2} and {4, 8}.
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
        // The file name is reused, so a failed run must stop here, or the previous case's picture
        // would be compared.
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

// Covers missing, malformed, out-of-range, repeated and conflicting options. Each must give status
// 2, a single line of error text and no picture.
TEST(Tool, BadArgumentsExitWithTwoAndOneLine) {
    test_support::TempDir dir;
    const std::string o = " -o '" + (dir / "x.png") + "'";
    const std::string saved = dir / "saved.png";
    // Must succeed: the --from cases below need a file with a real view, so that they are refused
    // for their other options and not for the file.
    ASSERT_EQ(runTool("--seed 5 --size 8 -o '" + saved + "'", dir).status, 0);
    const std::string plain = dir / "plain.png";
    // A valid 1 x 1 PNG that carries no view, for the last case.
    ASSERT_TRUE(writePng(plain, 1, 1, std::vector<std::uint8_t>{1, 2, 3}.data()));
    const std::string bad[] = {
        "",
        "--seed 1" + o,                            // no size
        "--size 8" + o,                            // no seed
        "--seed 1 --size 8",                       // no output
        "--seed 1 --size 0" + o,                   // size too small
        "--seed 1 --size 65536" + o,               // size too large
        "--seed 1 --size 8.5" + o,                 // size not whole
        "--seed abc --size 8" + o,                 // seed not a number
        "--seed nan --size 8" + o,                 // seed not finite
        "--seed 1e999 --size 8" + o,               // seed out of range
        "--seed 1 --size 8 --window 1,2,3" + o,    // three numbers
        "--seed 1 --size 8 --window 1,2,3,4,5" + o,  // five numbers
        "--seed 1 --size 8 --window 1,2,x,4" + o,  // not a number
        "--seed 1 --size 8 --bogus" + o,           // unknown option
        "--seed 1 --size 8 --seed 2" + o,          // given twice
        "--seed 1 --size" + o,                     // "-o" read as the size
        "--seed 1 --size 8 -o",                    // -o without a value
        "--seed 1 --size 8 -o ''",                 // empty output
        "--from '" + saved + "' --size 8 --seed 1" + o,       // --from excludes --seed
        "--from '" + saved + "' --size 8 --threshold" + o,    // and --threshold
        "--from '" + saved + "' --size 8 --window 0,0,1,1" + o,  // and --window
        "--from '" + saved + "'" + o,                         // no size
        "--from '" + (dir / "missing.png") + "' --size 8" + o,  // no such file
        "--from '" + plain + "' --size 8" + o,                // a PNG without a view
    };
    for (const std::string& args : bad) {
        const ToolRun run = runTool(args, dir);
        EXPECT_EQ(run.status, 2) << args;
        // Has to come before the newline check: with empty text, find gives npos and size() - 1
        // wraps to the same value, so that check would pass.
        ASSERT_FALSE(run.err.empty()) << args;
        // The first newline is also the last character, so there is exactly one line, and it is
        // ended.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << args << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png")) << args;
    }
}

// The folder in the path is never made. The arguments themselves are fine, so the status is 1 and
// not 2, and the message must contain the path.
TEST(Tool, UnwritablePathExitsWithOneNamingIt) {
    test_support::TempDir dir;
    const std::string path = dir / "no-such-folder/out.png";
    const ToolRun run = runTool("--seed 62.9 --size 16 -o '" + path + "'", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// With --print-tree, -o may be left out; giving it adds the picture but must not change the
// printed text.
TEST(Tool, PrintsTheTreeWithEveryBit) {
    test_support::TempDir dir;
    for (double seed : {0.0001, 62.9}) {
        Mt19937 rng;
        // 17 significant digits are enough to tell any two doubles apart, so a difference in the
        // last bit of a constant shows up.
        const std::string expected = printTree(growTree(seed, rng), "%.17g") + "\n";
        const ToolRun alone = runTool("--print-tree --size 4 --seed " + NumberText(seed), dir);
        EXPECT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, expected);
        const std::string out = dir / "t.png";
        const ToolRun withPicture = runTool("--print-tree --size 4 --seed " + NumberText(seed) + " -o '" + out + "'", dir);
        EXPECT_EQ(withPicture.status, 0) << withPicture.err;
        EXPECT_EQ(withPicture.out, expected);
        EXPECT_TRUE(std::filesystem::exists(out));
    }
}

// Seed, window and threshold come from the saved file and only the size from the command line. The
// expected picture is rendered at 50 from the start, so scaling up the 24-pixel one would not
// pass.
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
    // The name is the saved one's with the new size added: saved.png at 30 becomes saved-30.png.
    EXPECT_EQ(readView(dir / "saved-30.png"), (View{62.9, window, 30, true}));
}

// The file's bytes are compared, not just its pixels, so stored texts and compression must agree
// as well. 203 is no multiple of 4, 8 or 16, so a row does not divide into whole groups of those
// sizes.
TEST(Tool, SameFileAtEveryInstructionSetLevel) {
    test_support::TempDir dir;
    const std::string args = "--seed 62.9 --size 203 --window 1,2,4.5,8";
    const ToolRun widest = runTool(args + " -o '" + (dir / "widest.png") + "'", dir);
    ASSERT_EQ(widest.status, 0) << widest.err;
    const std::string expected = test_support::readFile(dir / "widest.png");
    for (Isa isa : ALL_ISAS) {
        // Relies on the levels being ordered from narrow to wide; those above this processor's
        // widest are skipped.
        if (isa > widestIsa()) continue;
        const std::string out = dir / (std::string(isaName(isa)) + ".png");
        const ToolRun run = runTool(args + " -o '" + out + "'", dir, std::string("QUORVANE_ISA=") + isaName(isa));
        ASSERT_EQ(run.status, 0) << isaName(isa) << ": " << run.err;
        // EXPECT_TRUE on the comparison keeps a failure from printing two binary files.
        EXPECT_TRUE(test_support::readFile(out) == expected) << isaName(isa);
    }
}

TEST(Tool, RefusedInstructionSetLevelExitsWithOneNamingIt) {
    test_support::TempDir dir;
    // An unknown name, and a known one in capitals: the level's name must match in case.
    std::vector<std::string> refused = {"avx1024", "AVX2"};
    // Refused only where the processor lacks it, so it joins the list on those machines alone.
    if (widestIsa() < Isa::Avx512) refused.push_back("avx512");
    for (const std::string& value : refused) {
        const std::string out = dir / "out.png";
        const ToolRun run = runTool("--seed 62.9 --size 16 -o '" + out + "'", dir, "QUORVANE_ISA=" + value);
        EXPECT_EQ(run.status, 1) << value;
        // The message must repeat both the variable and the value it was given, followed by a
        // colon.
        EXPECT_NE(run.err.find("QUORVANE_ISA=" + value + ": "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << value;
    }
}
