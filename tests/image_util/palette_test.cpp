// Palettes: the gradient rule against tables worked out by hand, palette
// files, palette texts, and the mapping of pixels.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "palette.hpp"
#include "test_support.hpp"

using namespace image_util;

namespace {

struct Entry {
    int e;
    Rgb colour;
};

void expectEntries(const Gradient& g, const std::vector<Entry>& table) {
    for (const Entry& entry : table) {
        SCOPED_TRACE(::testing::Message() << "entry " << entry.e);
        EXPECT_EQ(g[static_cast<std::size_t>(entry.e)], entry.colour);
    }
}

}  // namespace

// Two stops at entries 0 and 128. Worked by hand: entry 64 is half way,
// R 255/2 = 127.5 -> 128 and B 255 - 245/2 = 132.5 -> 133 (halves up);
// entry 1 is 1/128 of the way, R 1.99 -> 2, G 99.2 -> 99, B 253.09 -> 253;
// the way back from 128 to 256 mirrors the way there.
TEST(PaletteGradient, TwoStopsMatchTheTableWorkedByHand) {
    const Gradient g = paletteGradient({{0, 100, 255}, {255, 0, 10}});
    expectEntries(g, {{0, {0, 100, 255}},
                      {1, {2, 99, 253}},
                      {64, {128, 50, 133}},
                      {127, {253, 1, 12}},
                      {128, {255, 0, 10}},
                      {129, {253, 1, 12}},
                      {192, {128, 50, 133}},
                      {255, {2, 99, 253}}});
}

// Three stops at 0, 85 1/3 and 170 2/3. Entry 1 is 3/256 of the way from
// the first to the second: R 128·3/256 = 1.5 -> 2. Entry 86 is 2/256 past
// the second: R 128 - 64·2/256 = 127.5 -> 128. Entry 170: R 128 - 63.5 =
// 64.5 -> 65. Entry 213: G 1 - 127/256 = 0.504 -> 1. Entry 255, on the way
// back to the first: R 64 - 64·253/256 = 0.75 -> 1.
TEST(PaletteGradient, ThreeStopsRoundHalvesUp) {
    const Gradient g = paletteGradient({{0, 0, 0}, {128, 255, 3}, {64, 1, 0}});
    expectEntries(g, {{0, {0, 0, 0}},
                      {1, {2, 3, 0}},
                      {43, {65, 128, 2}},
                      {85, {128, 254, 3}},
                      {86, {128, 253, 3}},
                      {170, {65, 3, 0}},
                      {171, {64, 1, 0}},
                      {213, {32, 1, 0}},
                      {255, {1, 0, 0}}});
}

TEST(PaletteGradient, OneColourIsFlatAndTooManyOrNoneAreRefused) {
    const Gradient g = paletteGradient({{9, 8, 7}});
    for (const Rgb& c : g) EXPECT_EQ(c, (Rgb{9, 8, 7}));
    EXPECT_THROW(paletteGradient({}), std::invalid_argument);
    EXPECT_THROW(paletteGradient(std::vector<Rgb>(MAX_PALETTE_COLOURS + 1)), std::invalid_argument);
}

// A .map of 256 lines is the gradient itself, entry for entry; so is its
// palette text read back.
TEST(PaletteFiles, A256LineMapIsTheGradientItself) {
    test_support::TempDir dir;
    std::string text;
    std::vector<Rgb> lines;
    for (int k = 0; k < 256; ++k) {
        const Rgb c{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                    static_cast<std::uint8_t>((k * 7) % 256)};
        lines.push_back(c);
        text += std::to_string(c[0]) + " " + std::to_string(c[1]) + "  " + std::to_string(c[2]) + " entry\n";
    }
    test_support::writeFile(dir / "ramp.map", text);
    const Palette p = paletteFromSpec(dir / "ramp.map");
    for (int e = 0; e < 256; ++e) ASSERT_EQ(p.gradient[static_cast<std::size_t>(e)], lines[static_cast<std::size_t>(e)]) << e;
    EXPECT_EQ(paletteFromText(p.text).gradient, p.gradient);
    EXPECT_EQ(p.text.size(), 256u * 7 - 1);
}

TEST(PaletteFiles, GimpPaletteAndMapGiveTheSamePaletteText) {
    test_support::TempDir dir;
    test_support::writeFile(dir / "warm.gpl",
              "GIMP Palette\nName: Warm\nColumns: 3\n# a comment\n255 136   0\tOrange\n  0  68 170 Blue\n\n255 255 255\n");
    test_support::writeFile(dir / "warm.MAP", "255 136 0\n0 68 170\n255 255 255\n");
    const Palette gpl = paletteFromSpec(dir / "warm.gpl");
    EXPECT_EQ(gpl.text, "ff8800.0044aa.ffffff");
    EXPECT_EQ(paletteFromSpec(dir / "warm.MAP").text, gpl.text);
    EXPECT_EQ(paletteFromText(gpl.text).gradient, gpl.gradient);
    EXPECT_EQ(gpl.gradient, paletteGradient({{255, 136, 0}, {0, 68, 170}, {255, 255, 255}}));
}

// One colour is written twice, so that its text is not read as a number;
// more than 256 colours are written as their gradient.
TEST(PaletteText, ReadsBackAsTheSameGradient) {
    const std::vector<std::vector<Rgb>> palettes = {
        {{1, 2, 3}},
        {{0x12, 0x34, 0x56}, {0xab, 0xcd, 0xef}},
        std::vector<Rgb>(300, Rgb{5, 6, 7}),
    };
    for (const std::vector<Rgb>& stops : palettes) {
        const std::string text = stopsText(stops);
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        const Palette back = paletteFromText(text);
        EXPECT_EQ(back.text, text);
        EXPECT_EQ(back.gradient, paletteGradient(stops)) << text;
    }
    EXPECT_EQ(stopsText({{1, 2, 3}}), "010203.010203");
    EXPECT_EQ(paletteFromText("7").gradient, paletteFromSpec("7").gradient);
    EXPECT_EQ(paletteFromText("ABCDEF.000000").text, "abcdef.000000");
    for (const char* bad : {"0", "07", "x", "12345g.000000", "123.456", "ff8800.", "-1"})
        EXPECT_THROW(paletteFromText(bad), std::runtime_error) << bad;
}

// Numbered palettes are 3 to 8 colours drawn from the generator keyed by
// the number: the same every time, different between numbers.
TEST(NumberedPalettes, AreFixedByTheirNumber) {
    EXPECT_EQ(numberedPaletteStops(7), numberedPaletteStops(7));
    EXPECT_NE(numberedPaletteStops(7), numberedPaletteStops(8));
    for (std::uint64_t n = 1; n <= 50; ++n) {
        const std::size_t k = numberedPaletteStops(n).size();
        EXPECT_GE(k, 3u);
        EXPECT_LE(k, 8u);
    }
    EXPECT_EQ(paletteFromSpec("+7").text, "7");
}

TEST(PaletteMapping, LuminanceAndCycleStep) {
    struct Case {
        Rgb pixel;
        int luminance;
    };
    // (299·R + 587·G + 114·B + 500) div 1000, worked by hand.
    for (const Case& c : {Case{{0, 0, 0}, 0}, Case{{255, 255, 255}, 255}, Case{{255, 0, 0}, 76},
                          Case{{0, 255, 0}, 150}, Case{{0, 0, 255}, 29}, Case{{10, 20, 30}, 18},
                          Case{{1, 1, 1}, 1}, Case{{0, 1, 0}, 1}, Case{{1, 0, 0}, 0}})
        EXPECT_EQ(luminance(c.pixel[0], c.pixel[1], c.pixel[2]), c.luminance)
            << int(c.pixel[0]) << " " << int(c.pixel[1]) << " " << int(c.pixel[2]);
    struct Step {
        double cycle;
        int step;
    };
    for (const Step& s : {Step{0, 0}, Step{0.25, 64}, Step{0.5 / 256, 1}, Step{0.49 / 256, 0}, Step{0.999, 0},
                          Step{254.5 / 256, 255}, Step{0.99999999999999989, 0}})
        EXPECT_EQ(cycleStep(s.cycle), s.step) << s.cycle;
    for (double bad : {-0.1, 1.0, 2.5, -1e-300})
        EXPECT_THROW(checkCycle(bad, "--cycle"), std::runtime_error) << bad;
}

// mapPixels, and the luminance plane mapped again at every step, equal
// the rule applied pixel by pixel.
TEST(PaletteMapping, EveryStepEqualsTheRulePixelByPixel) {
    const Gradient g = paletteFromSpec("3").gradient;
    std::vector<std::uint8_t> picture;
    for (int k = 0; k < 4096; ++k)
        for (int c = 0; c < 3; ++c) picture.push_back(static_cast<std::uint8_t>((k * (c + 3) * 37 + c * 11) % 256));
    std::vector<std::uint8_t> lum(4096);
    luminancePlane(picture.data(), 4096, lum.data());
    for (int step : {0, 1, 100, 255}) {
        std::vector<std::uint8_t> expected(picture.size());
        for (std::size_t k = 0; k < 4096; ++k) {
            const std::uint8_t* p = &picture[k * 3];
            const int l = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
            const Rgb& c = g[static_cast<std::size_t>((l + step) % 256)];
            for (int ch = 0; ch < 3; ++ch) expected[k * 3 + static_cast<std::size_t>(ch)] = c[static_cast<std::size_t>(ch)];
        }
        std::vector<std::uint8_t> mapped = picture;
        mapPixels(g, step, mapped.data(), 4096);
        EXPECT_EQ(mapped, expected) << step;
        std::vector<std::uint8_t> fromPlane(picture.size());
        mapLuminance(g, step, lum.data(), 4096, fromPlane.data());
        EXPECT_EQ(fromPlane, expected) << step;
    }
}
