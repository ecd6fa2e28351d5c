/*
 * Checks that a view's settings survive as text entries in a PNG. The tests turn settings into
 * key/text pairs with viewTexts, store them beside a single pixel with writePng, and recover them
 * with readView, which must return an equal View or throw an error naming the file and the key. A
 * last test covers thresholdPixels on its own.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "render.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace image_util;

namespace {

// The first match wins if a key occurs twice. An absent key yields a marker, so the comparison
// fails with a readable value.
std::string keyText(const std::vector<PngText>& texts, const std::string& key) {
    for (const PngText& t : texts)
        if (t.key == key) return t.text;
    return "<missing>";
}

}  // namespace

TEST(ViewTexts, KeysAndTheirTexts) {
    const auto texts = viewTexts(62.9, {{1e-5, 2}, {4.5, -8}}, 800, true);
    EXPECT_EQ(keyText(texts, "Seed"), "62.9");
    // Row comes before column, first corner before second; whole numbers keep a decimal, so 2
    // becomes 2.0.
    EXPECT_EQ(keyText(texts, "Window"), "1e-05,2.0,4.5,-8.0");
    EXPECT_EQ(keyText(texts, "Size"), "800");
    EXPECT_EQ(keyText(texts, "Thresholded"), "yes");
    EXPECT_EQ(keyText(texts, "Software"), "Quorvane");
    EXPECT_EQ(keyText(viewTexts(1, FULL_WINDOW, 1, false), "Thresholded"), "no");
}

TEST(ViewTexts, ReadBackExactly) {
    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    // These values need nearly all of a double's digits: the two rows near 4.0001 differ by only
    // 1e-13, so text rounded to six digits would merge them.
    const View views[] = {
        {0.0001, FULL_WINDOW, 800, false},
        {62.9, {{4.000123456789, 4.1}, {4.0001234567891, 4.2}}, 16384, true},
        {1.2345678901234568e+17, {{-3, 1e-300}, {2, 2}}, 1, false},
    };
    for (const View& v : views) {
        const std::string path = dir / "v.png";
        ASSERT_TRUE(writePng(path, 1, 1, pixel.data(), viewTexts(v.seed, v.window, v.size, v.thresholded)));
        EXPECT_EQ(readView(path), v);
    }
}

TEST(ViewTexts, ErrorsNameTheFileAndTheKey) {
    test_support::TempDir dir;
    const std::vector<std::uint8_t> pixel{10, 20, 30};
    const auto good = viewTexts(5, FULL_WINDOW, 10, false);
    struct Case {
        std::string key, text;  // replaced, or removed when text is empty
        std::string expected;   // in the message besides the file
    };
    const Case cases[] = {
        {"Seed", "", "\"Seed\""},          {"Seed", "abc", "\"Seed\""},
        {"Window", "1,2,3", "\"Window\""}, {"Window", "1,2,3,z", "\"Window\""},
        {"Size", "0", "\"Size\""},         {"Size", "", "\"Size\""},
        {"Thresholded", "maybe", "\"Thresholded\""},
    };
    for (const Case& c : cases) {
        // Start from valid texts and spoil one key, so the error can only be about that key.
        std::vector<PngText> texts;
        for (const PngText& t : good)
            if (t.key != c.key) texts.push_back(t);
            else if (!c.text.empty()) texts.push_back({c.key, c.text});
        const std::string path = dir / "bad.png";
        // A fatal check, because the path is reused and a failed write could leave the previous
        // case's file to be read.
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
    test_support::writeFile(notPng, "hello");
    EXPECT_THROW(readView(notPng), std::runtime_error);
}

TEST(Threshold, SplitsAtOneHundredTwentyEight) {
    // Bytes are judged singly, not per pixel: the first pixel, 0, 127, 128, becomes 0, 0, 255.
    Picture p{2, 1, {0, 127, 128, 255, 1, 200}};
    thresholdPixels(p);
    EXPECT_EQ(p.rgb, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255}));
}
