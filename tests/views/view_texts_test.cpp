/*
 * Checks the texts that describe a view: the keyed chunks saved in a PNG, and the single line with
 * a seed or genome, a window and an optional palette. Good views are printed or saved, read back
 * and compared; bad texts must throw a runtime_error whose message tells what was wrong. The PNG
 * tests write a single pixel whatever size the view names, because readView takes the size from
 * the texts and not from the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_file.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "number_text.hpp"
#include "view_texts.hpp"

using namespace image_util;

namespace {

std::string keyText(const std::vector<PngText>& texts, const std::string& key) {
    for (const PngText& t : texts)
        if (t.key == key) return t.text;
    return "<missing>";
}

}  // namespace

TEST(ViewTexts, KeysAndTheirTexts) {
    // The last braces hold the threshold flag and the supersampling factor. The numbers are chosen
    // for their printed form: 1e-5 gains a digit in its exponent, and the whole numbers 2 and -8
    // gain ".0".
    const auto texts = viewTexts({{62.9, {{1e-5, 2}, {4.5, -8}}}, 800, {true, 1}});
    EXPECT_EQ(keyText(texts, "Seed"), "62.9");
    EXPECT_EQ(keyText(texts, "Window"), "1e-05,2.0,4.5,-8.0");
    EXPECT_EQ(keyText(texts, "Size"), "800");
    EXPECT_EQ(keyText(texts, "Thresholded"), "yes");
    EXPECT_EQ(keyText(texts, "Software"), "Quorvane");
    EXPECT_EQ(keyText(viewTexts({{1, FULL_WINDOW}, 1, {false, 1}}), "Thresholded"), "no");
    // Plain pictures keep the chunks they always had; supersampled ones say
    // by how much.
    EXPECT_EQ(keyText(texts, "Supersample"), "<missing>");
    EXPECT_EQ(keyText(viewTexts({{1, FULL_WINDOW}, 1, {false, 1}}), "Supersample"), "<missing>");
    EXPECT_EQ(keyText(viewTexts({{1, FULL_WINDOW}, 1, {false, 8}}), "Supersample"), "8");
}

TEST(ViewTexts, ReadBackExactly) {
    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    // The second window has corners that differ only in the 13th decimal place, so printing too
    // few digits would merge them. The others cover very large and small numbers, the largest
    // sizes and supersampling factors up to 8.
    const View views[] = {
        {0.0001, FULL_WINDOW, 800, false},
        {62.9, {{4.000123456789, 4.1}, {4.0001234567891, 4.2}}, 16384, true},
        {1.2345678901234568e+17, {{-3, 1e-300}, {2, 2}}, 1, false},
        {31.9435, {{1, 2}, {3, 4}}, 65535, true, 4},
        {7.5, FULL_WINDOW, 3, false, 8},
        {7.5, FULL_WINDOW, MAX_RENDER_SIZE, false},  // the command-line renderer's largest
    };
    for (const View& v : views) {
        const std::string path = dir / "v.png";
        // The picture is one pixel while the texts may name a size of 65535; the view must come
        // back with the size from the texts.
        ASSERT_TRUE(writePng(path, 1, 1, pixel.data(), viewTexts(v)));
        EXPECT_EQ(readView(path), v);
    }
}

// Takes the chunks of a good picture, spoils one key at a time and wants a message with both the
// file's path and the key, so that a user with many pictures can tell which one is damaged and
// where.
TEST(ViewTexts, ErrorsNameTheFileAndTheKey) {
    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    const auto good = viewTexts({{5, FULL_WINDOW}, 10, {false, 1}});
    struct Case {
        std::string key, text;  // replaced, or removed when text is empty
        std::string expected;   // in the message besides the file
    };
    // Several values lie just past a limit: 65536 is one above the largest size, and 0 and 9 stand
    // either side of the supersampling factors 1 to 8.
    const Case cases[] = {
        {"Seed", "", "\"Seed\""},          {"Seed", "abc", "\"Seed\""},
        {"Window", "1,2,3", "\"Window\""}, {"Window", "1,2,3,z", "\"Window\""},
        {"Size", "0", "\"Size\""},         {"Size", "", "\"Size\""},
        {"Size", "65536", "\"Size\""},
        {"Thresholded", "maybe", "\"Thresholded\""},
        {"Supersample", "0", "\"Supersample\""}, {"Supersample", "9", "\"Supersample\""},
        {"Supersample", "2x", "\"Supersample\""},
    };
    for (const Case& c : cases) {
        std::vector<PngText> texts;
        // Copies the good chunks in their order; the chunk with the case's key is replaced, or
        // dropped when the case has no text for it.
        for (const PngText& t : good)
            if (t.key != c.key) texts.push_back(t);
            else if (!c.text.empty()) texts.push_back({c.key, c.text});
        if (c.key == "Supersample") texts.push_back({c.key, c.text});  // not among a plain picture's texts
        const std::string path = dir / "bad.png";
        ASSERT_TRUE(writePng(path, 1, 1, pixel.data(), texts));
        try {
            readView(path);
            ADD_FAILURE() << c.key << "=" << c.text << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
    }
    const std::string notPng = dir / "not.png";
    // A file that is not a PNG at all must fail with the same exception type as a damaged chunk,
    // so callers need one handler for both.
    test_support::writeFile(notPng, "hello");
    EXPECT_THROW(readView(notPng), std::runtime_error);
}

// The split is made on each byte, not on each pixel: 127 goes to 0 and 128 to 255. The second
// pixel, 255, 1, 200, becomes 255, 0, 255, so a thresholded picture can still have colours.
TEST(Threshold, SplitsAtOneHundredTwentyEight) {
    Picture p{2, 1, {0, 127, 128, 255, 1, 200}};
    thresholdPixels(p);
    EXPECT_EQ(p.rgb, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255}));
}

// Without "@" a text means the full window. Numbers may have a leading "+", a bare decimal point
// or an exponent in either case, so -1.5e+2 is -150 and .5 is 0.5. A window may run backwards, as
// 9,9,0,0 does.
TEST(ViewText, GoodTexts) {
    struct Case {
        std::string text;
        SeedView expected;
    };
    const Case cases[] = {
        {"62.9", {62.9, FULL_WINDOW}},
        {"  62.9\t\n", {62.9, FULL_WINDOW}},
        {"62.9@3,3,6,6", {62.9, {{3, 3}, {6, 6}}}},
        {"62.9@3.0,3.0,6.0,6.0", {62.9, {{3, 3}, {6, 6}}}},
        {" 1e-05@-1.5e+2,2E3,+4,.5 ", {1e-05, {{-150, 2000}, {4, 0.5}}}},
        {"0.0001@9,9,0,0", {0.0001, {{9, 9}, {0, 0}}}},
        {"1.2345678901234568e+17@1e-300,-0.0,1e300,5", {1.2345678901234568e+17, {{1e-300, -0.0}, {1e300, 5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseViewText(c.text), c.expected);
    }
}

TEST(ViewText, BadTextsAreRefusedWithTheirReason) {
    struct Case {
        std::string text;
        std::string reason;  // a part of the message besides the text
    };
    // Empty parts are counted: "62.9@" has one part, and a trailing comma makes a fifth. The two
    // span cases have finite ends, but 1.7e308 - -1.7e308 = 3.4e308 is above the largest double,
    // about 1.8e308, so the distance between the corners would be infinite.
    const Case cases[] = {
        {"", "empty"},
        {"   ", "empty"},
        {"@3,3,6,6", "no seed"},
        {"abc", "not a number"},
        {"0", "not above 0"},
        {"0.0", "not above 0"},
        {"-5", "not above 0"},
        {"nan", "not a number"},
        {"nan@3,3,6,6", "not a number"},
        {"inf", "not finite"},
        {"-Infinity@3,3,6,6", "not finite"},
        {"62.9@3,3,inf,6", "not finite"},
        {"1e999", "out of the range"},
        {"62.9@", "1 parts"},
        {"62.9@3,3,6", "3 parts"},
        {"62.9@3,3,6,6,", "5 parts"},
        {"62.9@3,3,6,6,7", "5 parts"},
        {"62.9@3,,6,6", "empty"},
        {"62.9@3,3,6,nan", "not a number"},
        {"62.9@3,3,6,1e400", "out of the range"},
        {"6 2.9@3,3,6,6", "characters after"},
        {"62.9@3,3 .5,6,6", "characters after"},
        {"62.9@-1.7e308,0,1.7e308,9", "rows from -1.7e+308 to 1.7e+308 span more than a double holds"},
        {"62.9@0,-1e308,9,1e308", "columns from -1e+308 to 1e+308 span more than a double holds"},
        {"62.9@3,3,6,6@1", "characters after"},
        {"62.9x", "characters after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const SeedView v = parseViewText(c.text);
            ADD_FAILURE() << "accepted as seed " << v.seed;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // The start of the text is enough here, since the message may cut a long one. The
            // closing quote is left out so that the same check fits texts of different lengths.
            EXPECT_NE(message.find("view \"" + c.text.substr(0, 20)), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    // A long text is cut in the message.
    try {
        parseViewText(std::string(100000, '7') + "x");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // The refused text has 100001 characters, so a message this short cannot contain it whole.
        EXPECT_LT(std::string(e.what()).size(), 400u);
    }
}

// White space around "@" and the commas is taken, as pasted texts often
// carry it; the printed form has none.
TEST(ViewText, SpacesAroundTheSeparatorsAreTaken) {
    const SeedView want{62.9, {{3, 3}, {6, 6}}};
    for (const char* text : {"62.9 @3,3,6,6", "62.9@3, 3,6,6", " 62.9 @ 3 , 3 , 6 , 6 ", "62.9\t@\t3,\t3,6 ,6"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseViewText(text), want);
    }
    EXPECT_EQ(viewText(want), "62.9@3.0,3.0,6.0,6.0");
    // The window option goes through parseWindow, which must allow the same spaces as a window
    // inside a view text.
    EXPECT_EQ(parseWindow(" 1 , 2 ,3, 4 ", "--window"), (ZoomWindow{{1, 2}, {3, 4}}));
}

// Control characters in a refused text are shown as escapes, so that a NUL
// cannot cut the message short of its reason.
TEST(ViewText, RefusedTextsAreShownEscapedAndCut) {
    // The length is given because a string made from the literal alone would end at the NUL. It
    // counts 12 characters of view text, the NUL, 4 of "tail" and the final control character: 18.
    const std::string text("62.9@3,3,6,6\0tail\x01", 18);
    try {
        parseViewText(text);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find('\0'), std::string::npos);
        EXPECT_NE(message.find("view \"62.9@3,3,6,6\\0tail\\x01\""), std::string::npos) << message;
        EXPECT_NE(message.find("characters after the number"), std::string::npos) << message;
    }
    // The cut comes after 60 characters, and three dots mark it.
    EXPECT_EQ(shownText(std::string(100, 'a')), std::string(60, 'a') + "...");
    // Tab and carriage return have short escapes; other control characters are written as \x and
    // two digits. A backslash is doubled, so a real one cannot be confused with the start of an
    // escape.
    EXPECT_EQ(shownText("a\tb\rc\\d\x7f"), "a\\tb\\rc\\\\d\\x7f");
}

TEST(ViewText, RoundTripsBitForBit) {
    // Numbers whose shortest text is long, tiny, huge, negative zero, and
    // neighbours one step apart: printing then reading gives the same bits.
    std::vector<double> numbers = {0.1, 1.0 / 3, 62.9, 1e-300, 4.9e-324, 1.7976931348623157e308, -0.0, 1e16,
                                   9999999999999998.0, 0.0001, 0.00009999999999999999};
    const double base = 4.000123456789;
    // The nearest doubles above and below base. They differ from it in the last bit, so a text
    // that is even slightly too short reads back as the wrong neighbour.
    numbers.push_back(std::nextafter(base, 5.0));
    numbers.push_back(std::nextafter(base, 3.0));
    Mt19937 rng;
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    rng.seedFromDouble(12.5);
    for (int i = 0; i < 2000; ++i) {
        // Random bits, rather than random values, spread the numbers over the whole range of
        // exponents and both signs.
        std::uint64_t bits = (std::uint64_t(rng.next32()) << 32) | rng.next32();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Patterns that stand for infinity or NaN are skipped, because a view text refuses them.
        if (std::isfinite(d)) numbers.push_back(d);
    }
    // Compares bytes because == takes -0.0 and 0.0 as equal and would miss a lost sign.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Slides along the list five numbers at a time, one for the seed and four for the window, so
    // most numbers get a turn in each place. The bound keeps i + 4 inside the list.
    for (std::size_t i = 0; i + 4 < numbers.size(); ++i) {
        // A seed must be above 0, so the sign is dropped and a zero is replaced by 1.
        const double seed = std::fabs(numbers[i]) > 0 ? std::fabs(numbers[i]) : 1.0;
        const SeedView v{seed, {{numbers[i + 1], numbers[i + 2]}, {numbers[i + 3], numbers[i + 4]}}};
        const std::string text = viewText(v);
        const SeedView back = parseViewText(text);
        ASSERT_TRUE(same(back.seed, v.seed) && same(back.window.first.row, v.window.first.row) &&
                    same(back.window.first.col, v.window.first.col) &&
                    same(back.window.second.row, v.window.second.row) &&
                    same(back.window.second.col, v.window.second.col))
            << text;
    }
    EXPECT_EQ(viewText({62.9, {{3, 3}, {6, 6}}}), "62.9@3.0,3.0,6.0,6.0");
    EXPECT_EQ(viewText({0.0001, FULL_WINDOW}), "0.0001@0.0,0.0,9.0,9.0");
}

// A bred view: its genome stands where the seed does, its seed is the
// genome's leftmost, and its text reads back as the same view.
TEST(ViewText, GenomesStandForTheSeed) {
    // The genome is kept in its printed form, so 62.90~3 is stored as 62.9~3. A plain seed leaves
    // the genome empty, which keeps its text the same as that of a view without breeding.
    const struct {
        const char* text;
        double seed;
        const char* genome;  // canonical; empty for a plain seed
        const char* printed;
    } cases[] = {
        {"62.9~3~11@3,3,6,6", 62.9, "62.9~3~11", "62.9~3~11@3.0,3.0,6.0,6.0"},
        {" 62.90~3 @ 3, 3, 6, 6", 62.9, "62.9~3", "62.9~3@3.0,3.0,6.0,6.0"},
        {"(62.9*31.9435)~2", 62.9, "(62.9*31.9435)~2", "(62.9*31.9435)~2@0.0,0.0,9.0,9.0"},
        {"(31.9435~1*62.9)~2~4@1,2,3,4", 31.9435, "(31.9435~1*62.9)~2~4", "(31.9435~1*62.9)~2~4@1.0,2.0,3.0,4.0"},
        {"62.9@3,3,6,6", 62.9, "", "62.9@3.0,3.0,6.0,6.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SeedView view = parseViewText(c.text);
        EXPECT_EQ(view.seed, c.seed);
        EXPECT_EQ(view.genome, c.genome);
        EXPECT_EQ(viewText(view), c.printed);
        EXPECT_EQ(parseViewText(viewText(view)), view);
    }
    // The bad genomes are a step of 0, steps without a number, a pair in brackets with no step
    // after it, and a step with no seed before it.
    for (const char* bad : {"62.9~0@3,3,6,6", "62.9~@1,1,2,2", "(62.9*1)@1,1,2,2", "62.9~3~", "~3"}) {
        SCOPED_TRACE(bad);
        try {
            parseViewText(bad);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The message must speak of a genome. A complaint about a bad number would mislead for
            // texts such as "~3".
            EXPECT_NE(std::string(e.what()).find("genome"), std::string::npos) << e.what();
        }
    }
}

// A saved picture of a bred view gives the same view back, genome and all,
// and its "Seed" text is the genome's leftmost seed, as plain pictures have.
TEST(ViewTexts, BredViewReadBack) {
    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    // The seed is given separately from the genome and has to be its leftmost one, here 62.9, or
    // the saved file would be refused like the one at the end of this test.
    const View v{SeedView(62.9, {{3, 3}, {6, 6}}, "(62.9~3*31.9435)~2"), 40, {true, 2}};
    const std::string path = dir / "bred.png";
    ASSERT_TRUE(writePng(path, 1, 1, pixel.data(), viewTexts(v)));
    EXPECT_EQ(readView(path), v);
    // The cast compares only the seed, window and genome part, because readSavedView does not give
    // the size or the options.
    EXPECT_EQ(readSavedView(path), static_cast<const SeedView&>(v));
    EXPECT_EQ(keyText(viewTexts(v), "Seed"), "62.9");
    EXPECT_EQ(keyText(viewTexts(v), "View"), "(62.9~3*31.9435)~2@3.0,3.0,6.0,6.0");
    // A "View" whose leftmost seed is not the "Seed" text is refused.
    std::vector<PngText> texts = viewTexts(v);
    // Swaps the parents in "View" while "Seed" stays 62.9. The new text is a good view by itself,
    // so the refusal must come from comparing the two chunks.
    for (PngText& t : texts)
        if (t.key == "View") t.text = "(31.9435*62.9)~2@3,3,6,6";
    ASSERT_TRUE(writePng(path, 1, 1, pixel.data(), texts));
    EXPECT_THROW(readView(path), std::runtime_error);
}

// A palette rides on the view text and in the "Palette" and "Cycle" chunks;
// it reads back as the same view, and a view without one is written as it
// always was.
TEST(ViewText, PaletteSuffixReadsBackAndIsRefusedWithItsReason) {
    struct Good {
        std::string text, printed;
    };
    // Printing settles one form: spaces go, hexadecimal colours become lower case, and a cycle of
    // 0 is left out, so it gives the same text as no cycle at all.
    const Good good[] = {
        {"62.9@3,3,6,6;palette=7", "62.9@3.0,3.0,6.0,6.0;palette=7"},
        {"62.9 ; palette = 7 ; cycle = 0.25", "62.9@0.0,0.0,9.0,9.0;palette=7;cycle=0.25"},
        {"62.9;palette=7;cycle=0", "62.9@0.0,0.0,9.0,9.0;palette=7"},
        {"62.9~3@1,2,3,4;palette=FF8800.0044aa", "62.9~3@1.0,2.0,3.0,4.0;palette=ff8800.0044aa"},
    };
    for (const Good& g : good) {
        const SeedView view = parseViewText(g.text);
        EXPECT_EQ(viewText(view), g.printed) << g.text;
        EXPECT_EQ(parseViewText(viewText(view)), view) << g.text;
    }
    EXPECT_EQ(viewText(parseViewText("62.9@3,3,6,6")), "62.9@3.0,3.0,6.0,6.0");
    struct Bad {
        std::string text, reason;
    };
    // The cycle runs from 0 up to but not including 1, so 1 is refused. A cycle without a palette
    // has nothing to act on, a key may appear once, and a colour needs six hexadecimal digits,
    // which "ff880" lacks.
    const Bad bad[] = {
        {"62.9;palette=0", "palette \"0\""},
        {"62.9;palette=", "palette"},
        {"62.9;palette=7;cycle=1", "outside [0, 1)"},
        {"62.9;palette=7;cycle=x", "\"x\""},
        {"62.9;cycle=0.5", "names none"},
        {"62.9;palette=7;palette=8", "each once"},
        {"62.9;colour=7", "\"colour=7\""},
        {"62.9;palette=ff880.000000", "\"ff880\""},
    };
    for (const Bad& b : bad) {
        try {
            parseViewText(b.text);
            ADD_FAILURE() << b.text << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << e.what();
        }
    }

    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    // Combines a palette, a cycle, a threshold and supersampling, to show that the chunks for each
    // do not disturb the others on the way back.
    View inPalette{parseViewText("62.9@1,2,3,4;palette=ff8800.0044aa;cycle=0.75"), 40, {true, 2}};
    ASSERT_TRUE(writePng(dir / "p.png", 1, 1, pixel.data(), viewTexts(inPalette)));
    EXPECT_EQ(readView(dir / "p.png"), inPalette);
    EXPECT_EQ(readSavedView(dir / "p.png"), static_cast<const SeedView&>(inPalette));
    // Damaged palette chunks are named with the file.
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"Palette", "0"}, {"Palette", "zz"}, {"Cycle", "1.5"}}) {
        std::vector<PngText> texts;
        // Starts from a view without a palette, whose texts have neither key, so the chunk added
        // below is the only one of its name.
        for (const PngText& t : viewTexts(View{{62.9, FULL_WINDOW}, 10, {false, 1}})) texts.push_back(t);
        // A cycle needs a palette beside it. Adding a good one leaves the value 1.5 as the only
        // fault, so the message has to name "Cycle".
        if (key == "Cycle") texts.push_back({"Palette", "7"});
        texts.push_back({key, text});
        ASSERT_TRUE(writePng(dir / "bad.png", 1, 1, pixel.data(), texts));
        try {
            readView(dir / "bad.png");
            ADD_FAILURE() << key << "=" << text << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + key + "\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.png"), std::string::npos) << e.what();
        }
    }
}
