// Seamless loops: the breathing of a tree, and loops written by
// quorvane-render decoded back (animated PNG by its chunks and libpng, WebP
// by libwebp, MP4 by FFmpeg) and compared with its frames made one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "breathe.hpp"
#include "breeding.hpp"
#include "expr_tree.hpp"
#include "isa.hpp"
#include "loop.hpp"
#include "loop_check.hpp"
#include "mp4_check.hpp"
#include "palette.hpp"
#include "png_reader.hpp"
#include "random.hpp"
#include "supersample.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "view_texts.hpp"

using namespace image_util;
using test_support::readFile;
using test_support::readPixels;
using test_support::runTool;
using test_support::TempDir;

namespace {

// Sizes are compared first because the loop indexes both trees by the same i. Colours are compared
// as bytes, which is stricter than == on doubles: 0.0 and -0.0 count as different here. Only the
// operation and the colour of a node are looked at, so a difference in another field of Node would
// pass.
bool sameColours(const std::vector<Node>& a, const std::vector<Node>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].op != b[i].op || std::memcmp(a[i].color.data(), b[i].color.data(), sizeof a[i].color) != 0)
            return false;
    return true;
}

// Each call starts a generator of its own, so the tree depends on the text and not on how many
// trees were made before it.
std::vector<Node> treeOf(const std::string& text) {
    Mt19937 rng;
    return viewTree(parseViewText(text), rng);
}

// An exact comparison with no tolerance. The sides are compared as well as the bytes because a
// 40x24 and a 24x40 picture hold equally many bytes.
bool samePixels(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// ---------------------------------------------------------------------------
// The breathing of a tree.

const char* const TREES[] = {"62.9", "7.25", "62.9~3", "(62.9*7.25)~1"};

// Equality to the bit is more than the sine gives by itself: sin(2 * pi * 37 + phase) in doubles
// need not equal sin(phase), so whole turns have to be taken off the time before the sine. The
// same holds for -1, a turn backwards. 1.25 and 0.25 are both exact in binary, so the time left
// after the whole turn is the same double.
TEST(Breathe, StartAndEveryWholeTurnGiveTheTreeItselfToTheBit) {
    for (const char* text : TREES) {
        SCOPED_TRACE(text);
        const std::vector<Node> tree = treeOf(text);
        const auto paths = breathePaths(tree, treeText(parseViewText(text)));
        for (const double t : {0.0, 1.0, 2.0, -1.0, 37.0})
            EXPECT_TRUE(sameColours(breathedTree(tree, paths, t), tree)) << "t = " << t;
        // A time past a turn is the time within it.
        EXPECT_TRUE(sameColours(breathedTree(tree, paths, 1.25), breathedTree(tree, paths, 0.25)));
    }
}

TEST(Breathe, EveryChannelOfEveryConstantMovesWithinItsSwingAndStaysInRange) {
    // Colours at the ends of the range as well as a seed's own.
    std::vector<Node> edges = treeOf("62.9");
    // Counts the constants and not the nodes, so black and white alternate from one constant to
    // the next: the first is all 0, the second all 1. Half of every swing there would leave the
    // range, which is what brings the clamp into play.
    int n = 0;
    for (Node& node : edges)
        if (node.op == Op::RandColor) node.color = (n++ % 2 == 0) ? std::array<double, 3>{0, 0, 0}
                                                                  : std::array<double, 3>{1, 1, 1};
    for (const auto& [tree, text] : {std::pair{treeOf("62.9~3"), std::string("62.9~3")}, {edges, "62.9"}}) {
        const auto paths = breathePaths(tree, text);
        std::size_t constants = 0;
        for (const Node& node : tree) constants += node.op == Op::RandColor;
        // One path per RandColor node, in the order of the tree. The walk further down depends on
        // this when it pairs node j with path i.
        ASSERT_EQ(paths.size(), constants);
        ASSERT_GT(constants, 0u);
        for (const BreathePath& p : paths) {
            EXPECT_GE(p.phase, 0);
            EXPECT_LT(p.phase, 2 * std::numbers::pi);
            // An amplitude may be negative, so the bounds apply to its size.
            for (const double a : p.amplitude) {
                EXPECT_GE(std::fabs(a), BREATHE_AMPLITUDE_MIN);
                EXPECT_LE(std::fabs(a), BREATHE_AMPLITUDE_MAX);
            }
        }
        // Over a turn each channel follows its path, clamped; most constants
        // of a seed's tree move (one at an end of the range may be held
        // there by the clamp).
        std::size_t moving = 0;
        // One flag per constant rather than per channel or per time: a single channel that leaves
        // its start at one of the 32 sampled times is enough.
        std::vector<bool> moved(constants, false);
        for (int k = 0; k < 32; ++k) {
            const double t = k / 32.0;
            const std::vector<Node> at = breathedTree(tree, paths, t);
            std::size_t i = 0;
            for (std::size_t j = 0; j < tree.size(); ++j) {
                // Other nodes are skipped before i is advanced, so i stays the number of constants
                // passed so far and paths[i] stays the path of node j.
                if (tree[j].op != Op::RandColor) continue;
                const BreathePath& p = paths[i];
                for (int c = 0; c < 3; ++c) {
                    const double v = at[j].color[c];
                    // Subtracting sin(phase) makes the shift zero at t = 0, whatever the phase. A
                    // channel can therefore move by up to twice its amplitude: with phase pi/2 and
                    // amplitude 0.1, at t = 0.5 the shift is 0.1 * (-1 - 1) = -0.2. A channel
                    // starting at 0.1 would reach -0.1 and is held at 0.
                    const double want = std::clamp(
                        tree[j].color[c] + p.amplitude[c] * (std::sin(2 * std::numbers::pi * t + p.phase) -
                                                             std::sin(p.phase)),
                        0.0, 1.0);
                    EXPECT_NEAR(v, want, 1e-12);
                    EXPECT_GE(v, 0.0);
                    EXPECT_LE(v, 1.0);
                    // Away from the clamp, a channel gets at least one full amplitude from its
                    // start somewhere in the turn, since the sine's farther end is at least 1 away
                    // from sin(phase). Half the least amplitude is thus well within reach of the
                    // 32 samples, yet far above rounding errors.
                    if (std::fabs(v - tree[j].color[c]) > BREATHE_AMPLITUDE_MIN / 2) moved[i] = true;
                }
                ++i;
            }
        }
        for (const bool m : moved) moving += m;
        // Whole-number arithmetic, rounding down: of 5 constants, 15 / 4 = 3 have to move.
        EXPECT_GE(moving, constants * 3 / 4);
    }
}

// The tree is the same in all three calls and only the text differs, so a change in the paths can
// come from the text alone. It also means that other has as many entries as a, which the loop
// needs when it reads other[i].
TEST(Breathe, PathsAreKeyedByTheTreeTextAlone) {
    const std::vector<Node> tree = treeOf("62.9");
    const auto a = breathePaths(tree, "62.9"), b = breathePaths(tree, "62.9"), other = breathePaths(tree, "62.9~1");
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].phase, b[i].phase);
        EXPECT_EQ(a[i].amplitude, b[i].amplitude);
        differing += a[i].phase != other[i].phase;
    }
    // Every phase has to differ, not just some: one path shared between the two texts fails the
    // test.
    EXPECT_EQ(differing, static_cast<int>(a.size()));
}

// One path too few is the smallest mismatch. It has to end in an exception, since pairing nodes
// with paths by position would otherwise run past the end of the vector at the last constant.
TEST(Breathe, PathsThatAreNotOnePerConstantAreRefused) {
    const std::vector<Node> tree = treeOf("62.9");
    auto paths = breathePaths(tree, "62.9");
    paths.pop_back();
    EXPECT_THROW(breathedTree(tree, paths, 0.5), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// A loop's frames in the program.

movie::LoopSpec smallLoop(const std::string& view, int frames) {
    // Everything but the view and the frame count keeps the defaults of LoopSpec. A test that
    // wants another style sets it on the result before building LoopFrames from it.
    movie::LoopSpec spec;
    spec.view = View(parseViewText(view), 40, {}, 28);
    spec.frames = frames;
    return spec;
}

// renderFrame gets a bare pointer and no size, so the buffer has to be full size beforehand: three
// bytes for each pixel, rows without padding. The sides are read from spec, so spec must be the
// one that frames was built from. k may be past the last frame.
Picture rendered(const movie::LoopFrames& frames, const movie::LoopSpec& spec, long long k) {
    Picture p{spec.view.width(), spec.view.rows(), {}};
    p.rgb.resize(std::size_t(p.width) * p.height * 3);
    frames.renderFrame(k, p.rgb.data());
    return p;
}

TEST(LoopFrames, FrameZeroIsTheStillPictureAndTheLoopCloses) {
    for (const char* view : {"62.9@3,3,6,6", "62.9~3@1,2,5,8"}) {
        for (const RenderStyle style : {RenderStyle{}, RenderStyle{true, 2}}) {
            SCOPED_TRACE(std::string(view) + (style.thresholded ? " thresholded, supersampled" : ""));
            movie::LoopSpec spec = smallLoop(view, 6);
            // Set before LoopFrames is built, so that the loop and the still below are drawn in
            // the same style.
            spec.view.style = style;
            const movie::LoopFrames frames(spec);
            Picture still{spec.view.width(), spec.view.rows(), {}};
            still.rgb.resize(std::size_t(still.width) * still.height * 3);
            Mt19937 rng;
            // The call draws the rows from 0 up to height in one band, which fills the whole still
            // without going through any loop code. That makes it an independent reference for
            // frame 0.
            viewBands(spec.view, spec.view.width(), spec.view.rows(), style, rng)(0, still.height, still.rgb.data());
            const Picture first = rendered(frames, spec, 0);
            EXPECT_TRUE(samePixels(first, still));
            // Time 1 is time 0: the frame after the last is the first.
            EXPECT_TRUE(samePixels(rendered(frames, spec, 6), first));
            // Of 6 frames, number 7 is at time 7/6, one turn after 1/6, so indexes past the end go
            // round again instead of being refused.
            EXPECT_TRUE(samePixels(rendered(frames, spec, 7), rendered(frames, spec, 1)));
            // And it moves.
            EXPECT_FALSE(samePixels(rendered(frames, spec, 3), first));
        }
    }
}

TEST(LoopFrames, TheSameBytesAtEveryInstructionSetLevel) {
    TempDir dir;
    std::string reference;
    for (const Isa isa : ALL_ISAS) {
        // A level wider than the processor has cannot be run here, so it is left out. How many
        // levels are compared depends on the machine.
        if (!(isa <= widestIsa())) continue;
        const std::string out = dir / (std::string(isaName(isa)) + ".png");
        const auto run = runTool("--view '62.9~3@1,2,5,8' --loop breathe --frames 7 --size 64 -o '" + out + "'", dir,
                                 std::string("QUORVANE_ISA=") + isaName(isa));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = readFile(out);
        // The first level that runs becomes the reference for the later ones. Whole files are
        // compared, so the text stored beside the pixels has to agree too. EXPECT_TRUE keeps a
        // failure from printing two binary files.
        if (reference.empty()) reference = bytes;
        EXPECT_TRUE(bytes == reference) << isaName(isa);
    }
}

// ---------------------------------------------------------------------------
// Loop files decoded back.

struct LoopRun {
    std::vector<Picture> frames;  // --loop-frame k/F, for each k
    Picture still;                // the still picture of the view
};

// The view's still and each frame as quorvane-render writes them alone.
LoopRun framesAlone(const TempDir& dir, const std::string& view, const std::string& size, int frames) {
    // Failed runs are thrown and not asserted, because GoogleTest's ASSERT macros only work in
    // functions that return void. Going on without the exception would mean reading a picture that
    // was not written.
    LoopRun r;
    const std::string still = dir / "still.png";
    auto run = runTool("--view '" + view + "' --size " + size + " -o '" + still + "'", dir);
    if (run.status != 0) throw std::runtime_error(run.err);
    r.still = readPixels(still);
    for (int k = 0; k < frames; ++k) {
        const std::string out = dir / ("frame" + std::to_string(k) + ".png");
        run = runTool("--view '" + view + "' --size " + size + " --loop breathe --loop-frame " + std::to_string(k) +
                          "/" + std::to_string(frames) + " -o '" + out + "'",
                      dir);
        if (run.status != 0) throw std::runtime_error(run.err);
        r.frames.push_back(readPixels(out));
        // One frame stands for all in the check of the stored text. It takes place only if there
        // are at least 4 frames.
        if (k == 3) {
            bool found = false;
            for (const PngText& t : readPngTexts(out)) found = found || (t.key == "Loop" && t.text ==
                                                                          "breathe 3/" + std::to_string(frames));
            EXPECT_TRUE(found) << "no \"Loop\" text in frame 3";
        }
    }
    return r;
}

// Shared by the reference frames and the loop files, which have to agree to be comparable. The
// tests below spell out 48, 32 and the 10 frames a second as numbers, so a change of SIZE or of
// --fps has to be carried over to them.
constexpr int FRAMES = 6;
const char* const VIEW = "62.9~3@1,2,5,8";
const char* const SIZE = "48x32";

// Renders the still and the six single frames once, in seven runs of the tool, and lends them to
// every test of the suite. The members are static because the suite's set-up runs without a test
// object. The tests only read the shared pictures, and each makes a loop file with its own
// extension, so they can run in any order.
class LoopFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // Needs dir_ to exist already, since the pictures are written there before they are read
        // into memory.
        alone_ = new LoopRun(framesAlone(*dir_, VIEW, SIZE, FRAMES));
    }
    static void TearDownTestSuite() {
        delete alone_;
        delete dir_;
    }
    static std::string make(const std::string& extension) {
        const std::string out = *dir_ / ("loop." + extension);
        const auto run = runTool(std::string("--view '") + VIEW + "' --size " + SIZE + " --loop breathe --frames " +
                                     std::to_string(FRAMES) + " --fps 10 -o '" + out + "'",
                                 *dir_);
        // Not an ASSERT, as the function returns a value. After a failed run the path is still
        // returned, so the reader's own failure may follow this one; the tool's message here is
        // the first to look at.
        EXPECT_EQ(run.status, 0) << run.err;
        return out;
    }
    static TempDir* dir_;
    static LoopRun* alone_;
};
TempDir* LoopFile::dir_ = nullptr;
LoopRun* LoopFile::alone_ = nullptr;

// The file tests below rest on this: if all frames looked alike, a file repeating one picture
// would pass their comparisons.
TEST_F(LoopFile, FramesAloneStartAtTheStillAndMove) {
    ASSERT_EQ(alone_->frames.size(), std::size_t(FRAMES));
    EXPECT_TRUE(samePixels(alone_->frames[0], alone_->still));
    for (int k = 1; k < FRAMES; ++k) EXPECT_FALSE(samePixels(alone_->frames[k], alone_->still)) << k;
}

TEST_F(LoopFile, AnimatedPngHoldsEveryFrameExactlyAndPlaysForEver) {
    const loop_check::Apng a = loop_check::readApng(readFile(make("png")));
    EXPECT_EQ(a.width, 48u);
    EXPECT_EQ(a.height, 32u);
    EXPECT_EQ(a.frames, std::uint32_t(FRAMES));
    // In an animated PNG a play count of 0 means without end.
    EXPECT_EQ(a.plays, 0u);
    ASSERT_EQ(a.decoded.size(), std::size_t(FRAMES));
    EXPECT_TRUE(samePixels(a.still, alone_->still)) << "the picture programs without APNG show";
    for (int k = 0; k < FRAMES; ++k) {
        SCOPED_TRACE(k);
        const loop_check::ApngFrame& f = a.decoded[k];
        // The first frame is the PNG's ordinary image data, so the picture shown by programs
        // without APNG is also frame 0 and is stored once.
        EXPECT_EQ(f.fromIdat, k == 0);
        EXPECT_EQ(f.width, a.width);
        EXPECT_EQ(f.height, a.height);
        EXPECT_EQ(f.x, 0u);
        EXPECT_EQ(f.y, 0u);
        EXPECT_EQ(f.delayNum, 1);
        EXPECT_EQ(f.delayDen, 10);
        // Dispose 0 leaves the canvas as it is and blend 0 overwrites it. With every frame
        // covering the full 48x32 from the corner, no frame depends on the one before.
        EXPECT_EQ(f.dispose, 0);
        EXPECT_EQ(f.blend, 0);
        EXPECT_TRUE(samePixels(f.picture, alone_->frames[k]));
    }
    bool view = false;
    // The stored text is compared with the view parsed and written out again, not with VIEW as
    // typed, so the test holds even if the two spellings differ.
    for (const PngText& t : a.texts) view = view || (t.key == "View" && t.text == viewText(parseViewText(VIEW)));
    EXPECT_TRUE(view);
}

// Equality of every pixel demands lossless frames; a lossy WebP would fail here. A loop count of 0
// means without end, as in the animated PNG.
TEST_F(LoopFile, WebpHoldsEveryFrameExactlyAndPlaysForEver) {
    const loop_check::Webp w = loop_check::readWebp(readFile(make("webp")));
    EXPECT_EQ(w.width, 48);
    EXPECT_EQ(w.height, 32);
    EXPECT_EQ(w.frames, std::uint32_t(FRAMES));
    EXPECT_EQ(w.loops, 0u);
    ASSERT_EQ(w.pictures.size(), std::size_t(FRAMES));
    for (int k = 0; k < FRAMES; ++k) {
        EXPECT_TRUE(samePixels(w.pictures[k], alone_->frames[k])) << k;
        EXPECT_EQ(w.timestamps[k], (k + 1) * 100) << k;  // each frame's end, at 10 a second
    }
}

TEST_F(LoopFile, Mp4HoldsEveryFrameAsClosely) {
    const mp4_check::Decoded d = mp4_check::decodeMp4(make("mp4"));
    EXPECT_EQ(d.frames, FRAMES);
    EXPECT_EQ(d.rate.num, 10);
    EXPECT_EQ(d.rate.den, 1);
    ASSERT_EQ(d.pictures.size(), std::size_t(FRAMES));
    for (int k = 0; k < FRAMES; ++k) {
        SCOPED_TRACE(k);
        // Each frame is nearest its own picture, within H.264's losses (the
        // luma: halved chroma alone costs a picture this small and fine
        // much of its RGB detail).
        const double own = mp4_check::lumaPsnr(d.lumas[k], d.width, alone_->frames[k]);
        // With a peak of 255, 30 dB is a root mean square error of about 8 levels: 255 /
        // 10^(30/20) = 8.06.
        EXPECT_GE(own, 30.0);
        for (int other = 0; other < FRAMES; ++other)
            if (other != k) {
                // Strictly greater, so frames swapped or repeated by the encoder are caught even
                // when each is close to some picture. Two equal frames in the loop would tie and
                // fail.
                EXPECT_GT(own, mp4_check::lumaPsnr(d.lumas[k], d.width, alone_->frames[other])) << other;
            }
    }
}

// ---------------------------------------------------------------------------
// Cycle loops: the palette turned.

TEST(CycleLoop, TheStepIsRound256KOverFHalvesUp) {
    struct Case {
        int k, frames, step;
    };
    // 256 * 1/3 = 85.33 gives 85 and 256 * 2/3 = 170.67 gives 171. The exact halves go up: 1/512
    // is 0.5 and gives 1, 3/512 is 1.5 and gives 2. 99999/100000 is 255.997, which rounds to 256,
    // a whole turn, and so gives 0: a step stays within 0 to 255.
    for (const Case& c : {Case{0, 7, 0}, {1, 4, 64}, {3, 4, 192}, {1, 3, 85}, {2, 3, 171}, {1, 512, 1},
                          {3, 512, 2}, {1, 1024, 0}, {255, 256, 255}, {99999, 100000, 0}, {50000, 100000, 128}})
        EXPECT_EQ(movie::loopCycleStep(c.k, c.frames), c.step) << c.k << "/" << c.frames;
}

TEST(CycleLoop, FrameKIsTheViewsPictureTurnedByKOverFOfATurn) {
    // Four frames from a view turned by a quarter already: frame k is the
    // still picture turned by (1 + k)/4, rendered the ordinary way.
    TempDir dir;
    const std::string view = "--view '62.9~3@1,2,5,8;palette=7;cycle=0.25' --size 40x24";
    const std::string png = dir / "cycle.png", webpFile = dir / "cycle.webp";
    for (const std::string& out : {png, webpFile}) {
        const auto run = runTool(view + " --loop cycle --frames 4 -o '" + out + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const loop_check::Apng a = loop_check::readApng(readFile(png));
    const loop_check::Webp w = loop_check::readWebp(readFile(webpFile));
    ASSERT_EQ(a.decoded.size(), 4u);
    ASSERT_EQ(w.pictures.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::string still = dir / ("still" + std::to_string(k) + ".png");
        // For k = 3 the turn is 0.25 + 3/4 = 1, the same as none, so the text leaves the cycle
        // out. The others are 0.25, 0.5 and 0.75.
        const std::string turned = k == 3 ? "" : ";cycle=" + std::to_string(0.25 * (k + 1));
        auto run = runTool("--view '62.9~3@1,2,5,8;palette=7" + turned + "' --size 40x24 -o '" + still + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture expected = readPixels(still);
        EXPECT_TRUE(samePixels(a.decoded[k].picture, expected));
        EXPECT_TRUE(samePixels(w.pictures[k], expected));
        const std::string alone = dir / ("alone" + std::to_string(k) + ".png");
        run = runTool(view + " --loop cycle --loop-frame " + std::to_string(k) + "/4 -o '" + alone + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(samePixels(readPixels(alone), expected));
    }
    // Guards against a loop that never turns the palette.
    EXPECT_FALSE(samePixels(a.decoded[0].picture, a.decoded[1].picture));
}

TEST(CycleLoop, BreathingKeepsTheViewsPalette) {
    movie::LoopSpec spec = smallLoop("62.9@3,3,6,6;palette=7;cycle=0.5", 5);
    const movie::LoopFrames frames(spec);
    Picture still{spec.view.width(), spec.view.rows(), {}};
    still.rgb.resize(std::size_t(still.width) * still.height * 3);
    Mt19937 rng;
    viewBands(spec.view, still.width, still.height, {}, rng)(0, still.height, still.rgb.data());
    EXPECT_TRUE(samePixels(rendered(frames, spec, 0), still));
    // Every pixel of a later frame is an entry of the palette's gradient.
    const Gradient g = paletteFromText("7").gradient;
    // The view is turned by half, but a turn only changes which entry a pixel takes, so the
    // unturned gradient holds the same set of colours. Breathing must therefore change the tree's
    // values before the palette is applied; mixing colours afterwards would give some that are not
    // in the gradient.
    const Picture later = rendered(frames, spec, 2);
    for (std::size_t i = 0; i < later.rgb.size(); i += 3)
        ASSERT_NE(std::find(g.begin(), g.end(), Rgb{later.rgb[i], later.rgb[i + 1], later.rgb[i + 2]}), g.end());
    EXPECT_FALSE(samePixels(later, still));
}

// ---------------------------------------------------------------------------
// Refusals: status 2, a message naming the value and the reason, nothing
// written.

TEST(LoopRefusals, BadInputIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* args;
        const char* said;
    };
    const Case cases[] = {
        {"--loop breathe --frames 1 -o l.webp", "\"1\" is out of range 2 to 100000"},
        {"--loop breathe --frames 100001 -o l.webp", "\"100001\" is out of range 2 to 100000"},
        {"--loop breathe --frames ten -o l.webp", "--frames: \"ten\""},
        {"--loop breathe -o l.webp", "--loop needs --frames"},
        {"--loop cycle --frames 4 -o l.webp", "has none"},
        {"--loop wave --frames 4 -o l.webp", "loop kind \"wave\" is not one of breathe, cycle"},
        {"--loop breathe --frames 4 -o l.gif", "the extension \".gif\" names no loop format"},
        {"--loop breathe --frames 4 -o loop", "no extension names no loop format"},
        {"--loop breathe --frames 4 --fps 0 -o l.webp", "--fps: \"0\" is out of range 1 to 240"},
        {"--loop breathe --loop-frame 4/4 -o l.png", "frame 4 is outside 0 to 3"},
        {"--loop breathe --loop-frame -1/4 -o l.png", "the frame \"-1\" is not a whole number"},
        {"--loop breathe --loop-frame 3 -o l.png", "loop frame \"3\" is not K/F"},
        {"--loop breathe --loop-frame 1/x -o l.png", "the frame count \"x\" is not a whole number"},
        {"--loop breathe --loop-frame 0/1 -o l.png", "a loop has 2 to 100000 frames"},
        {"--loop breathe --loop-frame 1/4 --frames 4 -o l.png", "--loop-frame and --frames exclude each other"},
        {"--loop-frame 1/4 -o l.png", "--loop-frame needs --loop"},
        {"--loop breathe --frames 4 -o -", "not standard output"},
        {"--loop breathe --frames 4 --movie m.mp4", "--loop and --movie exclude each other"},
        {"--loop breathe --frames 4 -o l.webp --size 20000", "WebP pictures have up to 16383 pixels a side"},
    };
    // A fresh folder for each case, so a file left by one cannot be blamed on another. A size is
    // added only where the case brings none, which keeps the 20000 of the WebP case. The cd puts
    // the relative output names into that folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::string args = c.args;
        if (args.find("--size") == std::string::npos) args += " --size 16";
        const auto run = runTool("--view 62.9 " + args, dir, "cd '" + dir.path().string() + "';");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // stderr.txt, the captured messages of the run, is the only file allowed to be there. Any
        // other name means that something was written before the refusal.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "stderr.txt");
    }
}

TEST(LoopFiles, WithoutReplacingAFileThereIsKept) {
    TempDir dir;
    const std::string out = dir / "loop.webp";
    test_support::writeFile(out, "mine");
    // Caught by hand instead of with EXPECT_THROW because the message is checked too. The last
    // argument, false, forbids replacing; if writeLoop returns normally, ADD_FAILURE reports it.
    try {
        movie::writeLoop(out, smallLoop("62.9", 3), {}, false);
        ADD_FAILURE() << "replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already exists; not replaced"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(out), "mine");
}

}  // namespace
