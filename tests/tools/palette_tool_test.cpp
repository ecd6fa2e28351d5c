// Palettes on the command line: the pictures against the rule applied to
// the plain render, the palette kept in the picture and read back, the
// same bytes in every process and at every instruction-set level, and the
// refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "block_mean.hpp"
#include "engine.hpp"
#include "palette.hpp"
#include "png_reader.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "tool_run.hpp"
#include "view_texts.hpp"

using namespace image_util;
using test_support::readPixels;
using test_support::runTool;
using test_support::ToolRun;

namespace {

// The rule written out plainly: luminance, then the gradient entry
// (L + S) mod 256.
void mapPlainly(Picture& p, const Gradient& g, int step) {
    for (std::size_t k = 0; k + 2 < p.rgb.size(); k += 3) {
        const int l = (299 * p.rgb[k] + 587 * p.rgb[k + 1] + 114 * p.rgb[k + 2] + 500) / 1000;
        const Rgb& c = g[static_cast<std::size_t>((l + step) % 256)];
        p.rgb[k] = c[0];
        p.rgb[k + 1] = c[1];
        p.rgb[k + 2] = c[2];
    }
}

}  // namespace

TEST(ToolPalette, PicturesAreThePlainRenderMappedThroughTheGradient) {
    test_support::TempDir dir;
    test_support::writeFile(dir / "three.gpl", "GIMP Palette\nName: three\n255 136 0 orange\n0 68 170\n255 255 255\n");
    struct Case {
        std::string args;
        Gradient gradient;
        int step;
        bool thresholded;
        int supersample;
        std::string paletteText;
        double cycle;
    };
    const ZoomWindow window{{1, 2}, {4, 8}};
    const Gradient seven = paletteGradient(numberedPaletteStops(7));
    const Gradient three = paletteGradient({{255, 136, 0}, {0, 68, 170}, {255, 255, 255}});
    const Case cases[] = {
        {"--palette 7", seven, 0, false, 1, "7", 0},
        {"--palette 7 --cycle 0.25", seven, 64, false, 1, "7", 0.25},
        {"--palette 7 --cycle 0.3 --threshold", seven, 77, true, 1, "7", 0.3},
        {"--palette '" + (dir / "three.gpl") + "' --cycle 0.999", three, 0, false, 1, "ff8800.0044aa.ffffff", 0.999},
        {"--palette '" + (dir / "three.gpl") + "' --supersample 2 --threshold", three, 0, true, 2,
         "ff8800.0044aa.ffffff", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir / "out.png";
        const ToolRun run = runTool("--seed 62.9 --window 1,2,4,8 --size 45 " + c.args + " -o '" + out + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
        Mt19937 rng;
        Picture expected = test_support::blockMean(
            engineRender(62.9, 45 * c.supersample, 45 * c.supersample, window, rng), c.supersample);
        if (c.thresholded) thresholdPixels(expected);
        mapPlainly(expected, c.gradient, c.step);
        EXPECT_EQ(readPixels(out).rgb, expected.rgb);
        const View saved = readView(out);
        EXPECT_EQ(saved.palette, c.paletteText);
        EXPECT_EQ(saved.cycle, c.cycle);
        // The picture alone makes itself again: the palette is in its
        // chunks, not in the file it came from.
        std::filesystem::rename(dir / "three.gpl", dir / "moved.gpl");
        const ToolRun again = runTool("--from '" + out + "' -o '" + (dir / "again.png") + "'", dir);
        std::filesystem::rename(dir / "moved.gpl", dir / "three.gpl");
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(test_support::readFile(dir / "again.png") == test_support::readFile(out));
    }
}

// The chunks and the view text carry the palette; a picture without one
// has exactly the chunks it always had.
TEST(ToolPalette, ChunksRoundTrip) {
    test_support::TempDir dir;
    ASSERT_EQ(runTool("--view '62.9@3,3,6,6;palette=12;cycle=0.5' --size 20 -o '" + (dir / "p.png") + "'", dir).status, 0);
    std::vector<std::string> keys;
    std::string paletteChunk, cycleChunk, viewChunk;
    for (const PngText& t : readPngTexts(dir / "p.png")) {
        keys.push_back(t.key);
        if (t.key == "Palette") paletteChunk = t.text;
        if (t.key == "Cycle") cycleChunk = t.text;
        if (t.key == "View") viewChunk = t.text;
    }
    EXPECT_EQ(paletteChunk, "12");
    EXPECT_EQ(cycleChunk, "0.5");
    EXPECT_EQ(viewChunk, "62.9@3.0,3.0,6.0,6.0;palette=12;cycle=0.5");
    const SeedView saved = readSavedView(dir / "p.png");
    EXPECT_EQ(saved.palette, "12");
    EXPECT_EQ(saved.cycle, 0.5);
    EXPECT_EQ(parseViewText(viewText(saved)), saved);

    ASSERT_EQ(runTool("--seed 62.9 --size 20 -o '" + (dir / "plain.png") + "'", dir).status, 0);
    std::vector<std::string> plainKeys;
    for (const PngText& t : readPngTexts(dir / "plain.png")) plainKeys.push_back(t.key);
    EXPECT_EQ(plainKeys, (std::vector<std::string>{"Seed", "Window", "Size", "Thresholded", "Software", "View"}));
    EXPECT_EQ(keys.size(), plainKeys.size() + 2);
}

TEST(ToolPalette, SameBytesInEveryProcessAndAtEveryInstructionSetLevel) {
    test_support::TempDir dir;
    const ToolRun first = runTool("--print-palette 7", dir);
    const ToolRun second = runTool("--print-palette 7", dir);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    std::string expected;
    for (const Rgb& c : paletteGradient(numberedPaletteStops(7)))
        expected += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    EXPECT_EQ(first.out, expected);

    test_support::expectSameFileAtEveryIsa("--seed 31.9435 --size 97 --palette 5 --cycle 0.3", dir);
}

// Each refusal names the value and the reason, exits with status 2 and
// writes nothing.
TEST(ToolPalette, RefusalsNameTheValueAndWriteNothing) {
    test_support::TempDir dir;
    test_support::writeFile(dir / "empty.gpl", "GIMP Palette\nName: nothing\n# only comments\n");
    test_support::writeFile(dir / "wide.map", "0 0 0\n12 256 3\n");
    test_support::writeFile(dir / "negative.map", "0 -1 0\n");
    test_support::writeFile(dir / "words.map", "0 0 0\nred green blue\n");
    test_support::writeFile(dir / "short.map", "1 2\n");
    test_support::writeFile(dir / "nogimp.gpl", "255 0 0\n");
    std::string many;
    for (int k = 0; k < 4097; ++k) many += "1 2 3\n";
    test_support::writeFile(dir / "many.map", many);
    std::filesystem::create_directory(dir / "folder.map");
    struct Case {
        std::string args;
        std::vector<std::string> named;  // each must be in the message
    };
    const Case cases[] = {
        {"--palette 0", {"palette 0", "numbered from 1"}},
        {"--palette -3", {"palette -3", "negative"}},
        {"--palette 99999999999999999999", {"99999999999999999999", "out of range"}},
        {"--palette red", {"\"red\"", "neither a palette number"}},
        {"--palette '" + (dir / "missing.gpl") + "'", {"missing.gpl", "No such file"}},
        {"--palette '" + (dir / "folder.map") + "'", {"folder.map", "folder"}},
        {"--palette '" + (dir / "empty.gpl") + "'", {"empty.gpl", "no colours"}},
        {"--palette '" + (dir / "many.map") + "'", {"many.map", "more than 4096 colours"}},
        {"--palette '" + (dir / "wide.map") + "'", {"wide.map:2", "256", "outside 0-255"}},
        {"--palette '" + (dir / "negative.map") + "'", {"negative.map:1", "-1", "outside 0-255"}},
        {"--palette '" + (dir / "words.map") + "'", {"words.map:2", "\"red\"", "not a whole number"}},
        {"--palette '" + (dir / "short.map") + "'", {"short.map:1", "not three numbers"}},
        {"--palette '" + (dir / "nogimp.gpl") + "'", {"nogimp.gpl:1", "GIMP Palette"}},
        {"--palette 3 --cycle 1", {"--cycle 1.0", "outside [0, 1)"}},
        {"--palette 3 --cycle -0.25", {"--cycle -0.25", "outside [0, 1)"}},
        {"--palette 3 --cycle half", {"--cycle", "\"half\"", "not a number"}},
        {"--cycle 0.5", {"--cycle 0.5", "turns a palette"}},
        {"--view '62.9;palette=0'", {"palette \"0\""}},
        {"--view '62.9;palette=7;cycle=2'", {"cycle 2.0", "outside [0, 1)"}},
        {"--print-palette 7", {"--print-palette and", "exclude each other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string args = (c.args.rfind("--view", 0) == 0 ? "" : "--seed 62.9 ") + c.args;
        const ToolRun run = runTool(args + " --size 8 -o '" + (dir / "out.png") + "'", dir);
        EXPECT_EQ(run.status, 2) << run.err;
        for (const std::string& part : c.named) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
    for (const char* spec : {"0", "-1", "blue"}) {
        const ToolRun run = runTool(std::string("--print-palette ") + spec, dir);
        EXPECT_EQ(run.status, 2) << spec;
        EXPECT_EQ(run.out, "") << spec;
        EXPECT_NE(run.err.find(spec), std::string::npos) << run.err;
    }
}

// Parts of a picture in a palette name it in their headers and join into
// the picture one process writes, byte for byte.
TEST(ToolPalette, PartsOfAPictureInAPaletteJoinIntoTheWholePicture) {
    test_support::TempDir dir;
    const std::string view = "--view '62.9@1,2,4,8;palette=4;cycle=0.5' --size 1200";
    ASSERT_EQ(runTool(view + " -o '" + (dir / "whole.png") + "'", dir).status, 0);
    std::filesystem::create_directory(dir / "parts");
    for (int i = 0; i < 2; ++i) {
        const ToolRun run =
            runTool(view + " --part " + std::to_string(i) + "/2 -o '" + (dir / "parts") + "/p" + std::to_string(i) + "'", dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const ToolRun join = runTool("--join-parts '" + (dir / "parts") + "' -o '" + (dir / "joined.png") + "'", dir);
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_TRUE(test_support::readFile(dir / "joined.png") == test_support::readFile(dir / "whole.png"));
    EXPECT_EQ(readView(dir / "joined.png").palette, "4");
}
