/*
 * Checks how views are written as links: first whole links against their expected text, then the
 * percent-encoding byte by byte. The views come from parseViewText, so these tests also depend on
 * the reading of view texts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "view_link.hpp"
#include "view_texts.hpp"

using namespace image_util;

// A link carries the printed form of the view, not the text it was read from: 3 becomes 3.0, and a
// view without a window gets the full one, 0 to 9.
TEST(ViewLink, LinksOfViews) {
    struct Case {
        const char* viewText;
        const char* link;
    } cases[] = {
        {"62.9@3,3,6,6", "quorvane://view/62.9@3.0,3.0,6.0,6.0"},
        {"62.9", "quorvane://view/62.9@0.0,0.0,9.0,9.0"},
        {"0.0001@1e-05,2,4.5,-8", "quorvane://view/0.0001@1e-05,2.0,4.5,-8.0"},
        {"62.9~3~11@3,3,6,6", "quorvane://view/62.9~3~11@3.0,3.0,6.0,6.0"},
        {"(62.9~3*31.9435)~2~5@1,1,2,2", "quorvane://view/(62.9~3*31.9435)~2~5@1.0,1.0,2.0,2.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(viewLink(parseViewText(c.viewText)), c.link) << c.viewText;
}

// Every byte is either carried as it is (exactly the characters of a view
// text that a link's path allows) or written as %XX, and the link's text
// decodes back to the bytes it was made from.
TEST(ViewLink, EveryByteIsKeptOrPercentEncoded) {
    const std::string kept =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~@,()*";
    std::string all;
    // The counter is an int because an 8-bit one would wrap after 255 and the loop would not end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string encoded = linkEncoded(all);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // Stops the test before a cut escape reaches stoi.
            ASSERT_LE(i + 2, encoded.size() - 1) << "a cut escape at " << i;
            const std::string hex = encoded.substr(i + 1, 2);
            ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            const int byte = std::stoi(hex, nullptr, 16);
            EXPECT_EQ(kept.find(static_cast<char>(byte)), std::string::npos)
                << "a safe byte " << byte << " was encoded";
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            EXPECT_NE(kept.find(encoded[i]), std::string::npos)
                << "byte " << int(static_cast<unsigned char>(encoded[i])) << " was not encoded";
            decoded += encoded[i];
        }
    }
    EXPECT_EQ(decoded, all);
    // "+" is escaped because some decoders read it as a space.
    EXPECT_EQ(linkEncoded("62.9 @ 3, +3"), "62.9%20@%203,%20%2B3");
}
