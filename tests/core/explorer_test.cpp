// The explorer core without a window: what each action returns, what it
// stores, and that nothing it stores is ever a non-finite number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <variant>

#include "engine.hpp"
#include "explorer.hpp"
#include "filters.hpp"
#include "number_text.hpp"
#include "png_reader.hpp"
#include "poster_export.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "render.hpp"
#include "block_mean.hpp"
#include "state_file.hpp"
#include "test_support.hpp"

using namespace quorvane;
using image_util::SeedView;
using image_util::ZoomWindow;
namespace fs = std::filesystem;

namespace {

// `content` without the line of `name`.
std::string withoutLine(const std::string& content, const std::string& name) {
    std::string out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        if (content.compare(start, name.size() + 1, name + ",") != 0) out += content.substr(start, end - start);
        start = end;
    }
    return out;
}

class ExplorerTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
    Explorer explorer;
    const Filters plain{false, false};

    void SetUp() override {
        test_support::writeFile(STATE_FILE,
                                "output_path,x\ncurrent_seed,1\noutput_resolution,1\nzoom_choice,0\n"
                                "zoomX1,1\nzoomX2,1\nzoomY1,1\nzoomY2,1\n");
        fs::create_directory("temp_images");
        StateStore().storeStartValues();
    }

    static Shown shown(std::variant<Shown, Refused> outcome) {
        if (const auto* refused = std::get_if<Refused>(&outcome)) ADD_FAILURE() << "refused: " << refused->why;
        return std::get<Shown>(std::move(outcome));
    }

    // Every value in the state file is finite where it is a number.
    static void expectAllFinite() {
        for (const char* k : {key::CURRENT_SEED, key::FIRST_ROW, key::FIRST_COL, key::SECOND_ROW, key::SECOND_COL})
            EXPECT_TRUE(std::isfinite(image_util::parseFiniteDouble(readState(k), k))) << k;
    }
};

TEST_F(ExplorerTest, StartValuesAndAZoomAreStoredAndShown) {
    EXPECT_EQ(readState(key::OUTPUT_PATH), "output_images");
    EXPECT_EQ(explorer.currentView(), START_VIEW);
    const Shown z = shown(explorer.zoom(4, plain));
    const SeedView centre{START_SEED, {{3, 3}, {6, 6}}};
    EXPECT_EQ(z.view, centre);
    EXPECT_FALSE(z.newSeed);
    EXPECT_EQ(readState(key::ZOOM_CHOICE), "4");
    EXPECT_EQ(explorer.currentView(), centre);
    image_util::Mt19937 rng;
    EXPECT_EQ(z.picture.rgb, image_util::engineRender(START_SEED, resolution, resolution, centre.window, rng).rgb);
    EXPECT_EQ(explorer.history().position(), 1u);

    // Back to the start view: seed and window in one write; then nothing
    // further back.
    const Shown b = shown(explorer.back(plain));
    EXPECT_EQ(b.view, START_VIEW);
    EXPECT_TRUE(b.newSeed);
    EXPECT_EQ(explorer.currentView(), START_VIEW);
    const std::string before = test_support::readFile(STATE_FILE);
    const auto none = explorer.back(plain);
    ASSERT_TRUE(std::holds_alternative<Refused>(none));
    EXPECT_EQ(std::get<Refused>(none).why, "Nothing to go back to");
    EXPECT_EQ(test_support::readFile(STATE_FILE), before);
}

TEST_F(ExplorerTest, NewImageStoresTheFullWindowAsResetZoomWritesIt) {
    // Away from the full window first, so that New Image has to write it.
    shown(explorer.zoom(4, plain));
    const Shown n = explorer.newImage(plain);
    EXPECT_EQ(n.view.window, image_util::FULL_WINDOW);
    EXPECT_EQ(readState(key::CURRENT_SEED), image_util::NumberText(n.view.seed));
    const std::pair<const char*, const char*> expected[] = {
        {key::FIRST_ROW, "0"}, {key::FIRST_COL, "0"}, {key::SECOND_ROW, "9"}, {key::SECOND_COL, "9"}};
    for (const auto& [k, text] : expected) EXPECT_EQ(readState(k), text) << k;
}

TEST_F(ExplorerTest, GridAndThresholdAreAppliedToTheShownPicture) {
    const Shown s = explorer.redraw({true, true});
    for (std::uint8_t v : s.picture.rgb) EXPECT_TRUE(v == 0 || v == 255);
    const std::size_t at = (static_cast<std::size_t>(resolution / 3) * resolution + 5) * 3;
    EXPECT_EQ(s.picture.rgb[at], 255);  // a grid row, white
    EXPECT_TRUE(fs::exists(SCRATCH_IMAGE));
}

// The widest windows a double holds, zoomed again and again: every stored
// number stays finite, and a view that would not is refused before any
// write.
TEST_F(ExplorerTest, NoActionStoresANonFiniteNumber) {
    const SeedView wide{62.9, {{-8e307, -8e307}, {8e307, 8e307}}};
    explorer.goTo(wide, plain);
    expectAllFinite();
    for (int cell : {0, 8, 4, 2, 6}) {
        shown(explorer.zoom(cell, plain));
        expectAllFinite();
    }
    const std::string before = test_support::readFile(STATE_FILE);
    EXPECT_THROW(explorer.goTo({62.9, {{-1.7e308, 0}, {1.7e308, 9}}}, plain), std::logic_error);
    EXPECT_THROW(explorer.goTo({-5, image_util::FULL_WINDOW}, plain), std::logic_error);
    EXPECT_EQ(test_support::readFile(STATE_FILE), before);

    // A window edited by hand into the state file is refused as it is read.
    writeState(key::FIRST_ROW, "-1.7e308");
    writeState(key::SECOND_ROW, "1.7e308");
    const std::string edited = test_support::readFile(STATE_FILE);
    try {
        explorer.zoom(0, plain);
        ADD_FAILURE() << "zoomed a window whose span is not finite";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("span more than a double holds"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(STATE_FILE), std::string::npos) << e.what();
    }
    EXPECT_EQ(withoutLine(test_support::readFile(STATE_FILE), key::ZOOM_CHOICE),
              withoutLine(edited, key::ZOOM_CHOICE));
}

TEST_F(ExplorerTest, OutputNamesTheFileAfterTheSeedInTheOutputFolder) {
    writeState(key::OUTPUT_RESOLUTION, "12");
    explorer.goTo({12.5, {{3, 3}, {6, 6}}}, plain);
    const OutputRequest out = explorer.output(".png");
    EXPECT_EQ(out.path, "output_images/12.5.png");
    EXPECT_EQ(out.view.size, 12);
    EXPECT_EQ(out.view.seed, 12.5);
    EXPECT_EQ(out.view.window, (ZoomWindow{{3, 3}, {6, 6}}));
    writeState(key::OUTPUT_PATH, "");
    EXPECT_THROW(explorer.output(".png"), std::runtime_error);
}

// A bred tree's genome is kept beside the state file, which holds only its
// leftmost seed: every action after showing one works on the bred tree,
// until a plain seed is shown; the state file keeps its keys.
TEST_F(ExplorerTest, TheGenomeOnScreenIsKeptThroughZoomsRedrawsAndBack) {
    const SeedView bred = image_util::parseViewText("(62.9~3*31.9435)~2@3,3,6,6");
    ASSERT_EQ(bred.genome, "(62.9~3*31.9435)~2");
    explorer.goTo(bred, plain);
    EXPECT_EQ(readState(key::CURRENT_SEED), "62.9");
    EXPECT_EQ(explorer.currentView(), bred);

    const Shown zoomed = shown(explorer.zoom(4, plain));
    const SeedView centre{62.9, {{4, 4}, {5, 5}}, bred.genome};
    EXPECT_EQ(zoomed.view, centre);
    EXPECT_EQ(explorer.currentView(), centre);
    EXPECT_EQ(explorer.history().current(), centre);
    image_util::Mt19937 rng;
    const image_util::Picture want = image_util::engineRender(centre, resolution, resolution, rng);
    EXPECT_TRUE(zoomed.picture.rgb == want.rgb) << "the zoom shows the bred tree";
    EXPECT_TRUE(explorer.redraw(plain).picture.rgb == want.rgb);
    const OutputRequest out = explorer.output(".png");
    EXPECT_EQ(static_cast<const SeedView&>(out.view), centre);
    EXPECT_EQ(out.path, "output_images/[62.9~3x31.9435]~2.png");

    // A view settled by live navigation comes from currentView and keeps
    // its genome; Back to the plain start seed drops it, Forward brings it
    // back with the history's view.
    SeedView moved = explorer.currentView();
    moved.window = {{4.5, 4.5}, {5, 5}};
    explorer.settle(moved, std::nullopt, plain);
    EXPECT_EQ(explorer.currentView(), moved);
    shown(explorer.back(plain));
    shown(explorer.back(plain));
    shown(explorer.back(plain));
    EXPECT_EQ(explorer.currentView(), START_VIEW);
    EXPECT_EQ(shown(explorer.zoom(0, plain)).view, (SeedView{START_SEED, {{0, 0}, {3, 3}}}));
    shown(explorer.back(plain));
    shown(explorer.forward(plain));
    EXPECT_EQ(explorer.currentView().genome, "");

    // A seed written by hand names a plain seed's tree.
    explorer.goTo(bred, plain);
    writeState(key::CURRENT_SEED, "31.9435");
    EXPECT_EQ(explorer.currentView(), (SeedView{31.9435, bred.window}));
    writeState(key::CURRENT_SEED, "62.9");
    EXPECT_EQ(explorer.currentView(), bred);
    explorer.newImage(plain);
    EXPECT_EQ(explorer.currentView().genome, "");
    EXPECT_EQ(explorer.output(".png").view.genome, "");

    // The state file still holds its eight keys, in their order, and the
    // empty line that ends it.
    std::string keys;
    std::istringstream content(test_support::readFile(STATE_FILE));
    for (std::string line; std::getline(content, line);) keys += line.substr(0, line.find(',')) + "\n";
    EXPECT_EQ(keys, "output_path\ncurrent_seed\noutput_resolution\nzoom_choice\nzoomX1\nzoomX2\nzoomY1\nzoomY2\n\n");
}

// Saved pictures of bred trees are named by their genomes: readable,
// never two genomes under one name, never longer than 100 characters with
// their suffix; a plain seed keeps its NumberText.
TEST(PictureNames, PlainSeedsAndGenomes) {
    struct Case {
        SeedView view;
        std::string stem;
    };
    const Case cases[] = {
        {{12.5, image_util::FULL_WINDOW}, "12.5"},
        {{1e-05, {{3, 3}, {6, 6}}}, "1e-05"},
        {{62.9, image_util::FULL_WINDOW, "62.9~3~11"}, "62.9~3~11"},
        {{62.9, image_util::FULL_WINDOW, "(62.9~3*31.9435)~2~5"}, "[62.9~3x31.9435]~2~5"},
        {{1e-05, image_util::FULL_WINDOW, "((1e-05*2.0)~1*3.0~4)~7"}, "[[1e-05x2.0]~1x3.0~4]~7"},
    };
    for (const Case& c : cases) EXPECT_EQ(pictureFileStem(c.view), c.stem) << c.view.genome;

    // Long genomes: the readable start, "@" and the hash of the whole text.
    std::string steps;
    for (int i = 0; i < 40; ++i) {
        steps += '~';
        steps += std::to_string(1000 + i);
    }
    const std::string longA = "62.9" + steps + "~1";
    const std::string longB = "62.9" + steps + "~2";
    const std::string a = pictureFileStem({62.9, image_util::FULL_WINDOW, longA});
    const std::string b = pictureFileStem({62.9, image_util::FULL_WINDOW, longB});
    EXPECT_NE(a, b);
    for (const std::string& stem : {a, b}) {
        EXPECT_EQ(stem.size(), BRED_STEM_MAX);
        EXPECT_LE((stem + "-x4.png").size(), 100u);
        EXPECT_EQ(stem.substr(0, 20), longA.substr(0, 20));
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(longA)));
    EXPECT_EQ(a.substr(a.size() - 17, 1), "@");
    EXPECT_EQ(a.substr(a.size() - 16), hash);
    // A genome of exactly BRED_STEM_MAX characters is its own name.
    const std::string exact = longA.substr(0, BRED_STEM_MAX);
    EXPECT_EQ(pictureFileStem({62.9, image_util::FULL_WINDOW, exact}), exact);
}

// A picture in a palette is never named as the picture as drawn: the
// palette's number, or the hash of its colours, and the cycle offset
// follow the tree's name.
TEST(PictureNames, PalettesAreNamedApart) {
    const auto stem = [](const std::string& text) { return pictureFileStem(image_util::parseViewText(text)); };
    EXPECT_EQ(stem("62.9@3,3,6,6"), "62.9");
    EXPECT_EQ(stem("62.9;palette=7"), "62.9-palette7");
    EXPECT_EQ(stem("62.9;palette=7;cycle=0.25"), "62.9-palette7-cycle0.25");
    EXPECT_EQ(stem("62.9~3;palette=12"), "62.9~3-palette12");
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08llx",
                  static_cast<unsigned long long>(fnv1a64("ff8800.0044aa") & 0xffffffffu));
    EXPECT_EQ(stem("62.9;palette=ff8800.0044aa"), std::string("62.9-palette-") + hash);
    EXPECT_NE(stem("62.9;palette=ff8800.0044aa"), stem("62.9;palette=ff8800.0044ab"));
}

// A long bred genome in a palette: the tree's name is cut shorter so that
// the whole name, the palette's part and "-x4.png" with it, stays within
// 100 characters; the palette's part stays whole and readable, and no two
// genomes, palettes or cycle offsets share a name. A genome that fits
// beside the palette's part keeps its whole name.
TEST(PictureNames, LongGenomesInPalettesStayWithin100Characters) {
    // A genome whose name alone is BRED_STEM_MAX characters, and one that
    // differs from it only in its last character.
    std::string longA = "62.9";
    for (int i = 0; i < 16; ++i) {
        longA += '~';
        longA += std::to_string(1000 + i);
    }
    longA += "~12345";
    ASSERT_EQ(longA.size(), BRED_STEM_MAX);
    ASSERT_EQ(pictureFileStem({62.9, image_util::FULL_WINDOW, longA}), longA);
    const std::string longB = longA.substr(0, longA.size() - 1) + "6";
    char colours[9];
    std::snprintf(colours, sizeof colours, "%08llx",
                  static_cast<unsigned long long>(fnv1a64("ff8800.0044aa") & 0xffffffffu));
    struct Case {
        const char* palette;
        double cycle;
        std::string suffix;  // the palette's part of the name
    };
    const Case cases[] = {
        {"7", 0, "-palette7"},
        {"7", 0.25, "-palette7-cycle0.25"},
        {"9223372036854775807", 0, "-palette9223372036854775807"},
        {"9223372036854775807", 0.12345678901234566, "-palette9223372036854775807-cycle0.12345678901234566"},
        {"ff8800.0044aa", 0, std::string("-palette-") + colours},
        {"ff8800.0044aa", 0.5, std::string("-palette-") + colours + "-cycle0.5"},
        {"ff8800.0044aa", 1.2345678901234568e-05, std::string("-palette-") + colours + "-cycle1.2345678901234568e-05"},
    };
    std::set<std::string> names;
    std::size_t made = 0;
    for (const Case& c : cases) {
        for (const std::string& genome : {longA, longB}) {
            SCOPED_TRACE(genome + " " + c.palette + " " + image_util::NumberText(c.cycle));
            SeedView view{62.9, image_util::FULL_WINDOW, genome};
            view.palette = c.palette;
            view.cycle = c.cycle;
            const std::string stem = pictureFileStem(view);
            EXPECT_LE((stem + "-x4.png").size(), 100u) << stem;
            EXPECT_LE(stem.size(), BRED_STEM_MAX) << stem;
            ASSERT_GE(stem.size(), c.suffix.size());
            EXPECT_EQ(stem.substr(stem.size() - c.suffix.size()), c.suffix) << stem;
            EXPECT_EQ(stem.substr(0, 15), genome.substr(0, 15)) << stem;
            // The tree's part: its start, "@" and the hash of the whole genome.
            const std::string tree = stem.substr(0, stem.size() - c.suffix.size());
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(genome)));
            EXPECT_EQ(tree.substr(tree.size() - 17), std::string("@") + hash) << stem;
            names.insert(stem);
            ++made;
            // The same view in the colours as drawn keeps the tree's own
            // name; a seed in the palette keeps "<seed>-palette...".
            SeedView plain = view;
            plain.palette.clear();
            plain.cycle = 0;
            EXPECT_EQ(pictureFileStem(plain), genome);
            EXPECT_EQ(pictureFileStem(image_util::parseViewText("62.9;palette=" + std::string(c.palette) +
                                                                (c.cycle != 0 ? ";cycle=" + image_util::NumberText(c.cycle)
                                                                              : ""))),
                      "62.9" + c.suffix);
        }
        // A genome whose name fits beside the palette's part keeps it whole;
        // one character more and it is cut.
        const std::size_t room = BRED_STEM_MAX - c.suffix.size();
        SeedView fits{62.9, image_util::FULL_WINDOW, longA.substr(0, room)};
        fits.palette = c.palette;
        fits.cycle = c.cycle;
        EXPECT_EQ(pictureFileStem(fits), longA.substr(0, room) + c.suffix);
        SeedView over = fits;
        over.genome = longA.substr(0, room + 1);
        EXPECT_EQ(pictureFileStem(over).size(), BRED_STEM_MAX);
        EXPECT_NE(pictureFileStem(over).find('@'), std::string::npos) << pictureFileStem(over);
        EXPECT_TRUE(names.insert(pictureFileStem(fits)).second) << pictureFileStem(fits);
        EXPECT_TRUE(names.insert(pictureFileStem(over)).second) << pictureFileStem(over);
        made += 2;
    }
    EXPECT_EQ(names.size(), made);
}

}  // namespace

// Live navigation settles a view with the frame already on screen, or
// without one: the same stored window, scratch image and history step as a
// render, and the shared generator left as a render leaves it.
TEST_F(ExplorerTest, SettlingAViewStoresItAsAZoomDoesWithOrWithoutItsFrame) {
    const Filters gridAndThreshold{true, true};
    const ZoomWindow moved{{1.25, 2.5}, {4.75, 6.0}};
    image_util::Mt19937 own;
    const image_util::Picture frame = image_util::engineRender(START_SEED, resolution, resolution, moved, own);
    for (const bool withFrame : {true, false}) {
        SCOPED_TRACE(withFrame ? "with its frame" : "rendered");
        const std::size_t at = explorer.history().position();
        // The frame as the window shows it (thresholded) or nothing.
        std::optional<image_util::Picture> given;
        if (withFrame) {
            given = frame;
            thresholdInMemory(*given);
        }
        image_util::drawNewSeed(image_util::sharedGenerator());  // the generator anywhere
        const Shown s = explorer.settle({START_SEED, moved}, given, gridAndThreshold);
        image_util::Picture want = frame;
        thresholdInMemory(want);
        drawLineGridInMemory(want);
        EXPECT_TRUE(s.picture.rgb == want.rgb);
        EXPECT_TRUE(image_util::readPng(SCRATCH_IMAGE).rgb == want.rgb);
        EXPECT_EQ(explorer.currentView(), (SeedView{START_SEED, moved}));
        EXPECT_FALSE(s.newSeed);
        EXPECT_EQ(explorer.history().position(), at + 1);
        EXPECT_EQ(explorer.history().size(), at + 2);
        EXPECT_EQ(explorer.history().current(), (SeedView{START_SEED, moved}));
        // New Image draws what it draws after a render of this seed.
        image_util::Mt19937 afterRender;
        image_util::engineRender(START_SEED, 1, 1, image_util::FULL_WINDOW, afterRender);
        EXPECT_EQ(image_util::drawNewSeed(image_util::sharedGenerator()), image_util::drawNewSeed(afterRender));
        explorer.back(plain);
    }
}

// The picture file made from a view, by the window's saves and the
// command-line renderer alike: the view's pixels (supersampled, then
// thresholded) and its view read back from the file.
TEST(ExplorerFiles, AViewPictureHoldsItsPixelsAndItsView) {
    test_support::TempDir dir;
    const image_util::ZoomWindow centre{{3, 3}, {6, 6}};
    struct Case {
        image_util::View view;
    };
    const Case cases[] = {{{62.9, centre, 21, false, 1}}, {{62.9, centre, 21, true, 1}}, {{31.9435, centre, 13, true, 3}},
                          {{0.0001, image_util::FULL_WINDOW, 10, false, 2}}};
    for (const Case& c : cases) {
        const image_util::View& v = c.view;
        SCOPED_TRACE(image_util::viewText({v.seed, v.window}) + " size " + std::to_string(v.size) +
                     (v.style.thresholded ? " thresholded" : "") + " x" + std::to_string(v.style.supersample));
        const std::string path = dir / "view.png";
        long long rows = 0;
        image_util::Mt19937 rng;
        quorvane::writeViewPicture(path, v, rng, [&](long long done, long long total) {
            EXPECT_EQ(total, v.size);
            rows = done;
            return true;
        });
        EXPECT_EQ(rows, v.size);
        const int big = v.size * v.style.supersample;
        image_util::Mt19937 other;
        image_util::Picture want =
            test_support::blockMean(image_util::engineRender(v.seed, big, big, v.window, other), v.style.supersample);
        if (v.style.thresholded) image_util::thresholdPixels(want);
        const image_util::Picture got = image_util::readPng(path);
        EXPECT_EQ(got.width, v.size);
        EXPECT_EQ(got.height, v.size);
        EXPECT_EQ(got.rgb, want.rgb);
        EXPECT_EQ(image_util::readView(path), v);
    }
}
