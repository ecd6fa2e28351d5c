// Reading view links back: the one reader that the command line, the
// desktop's link handler and a running window's hand-over all go through.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "genome.hpp"
#include "number_text.hpp"
#include "view_link.hpp"
#include "view_texts.hpp"

using namespace image_util;

namespace {

// The message parseViewLink refuses `link` with; "" when it takes it.
std::string refusal(const std::string& link) {
    try {
        parseViewLink(link);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ViewLinkParse, AcceptedLinksGiveTheirViews) {
    struct Case {
        std::string link;
        std::string view;  // the view text it names
    } cases[] = {
        {"quorvane://view/62.9@3,3,6,6", "62.9@3,3,6,6"},
        {"quorvane://view/62.9@3.0,3.0,6.0,6.0", "62.9@3,3,6,6"},
        {"quorvane://view/62.9", "62.9"},
        // Scheme and kind in any case; white space around the link.
        {"QUORVANE://View/62.9@3,3,6,6", "62.9@3,3,6,6"},
        {"  quorvane://view/62.9@3,3,6,6\n", "62.9@3,3,6,6"},
        // Escapes of safe bytes, in either case of hexadecimal digit.
        {"quorvane://view/62%2E9%40%33,3,6,6", "62.9@3,3,6,6"},
        {"quorvane://view/%28%31*%32%29~1@0,0,1,1", "(1*2)~1@0,0,1,1"},
        {"quorvane://view/0.0001@1e-05,2,4.5,-8", "0.0001@1e-05,2,4.5,-8"},
        // "+" stands for itself, and escaped; an escaped space is one.
        {"quorvane://view/1e+16@0,0,9,9", "1e16"},
        {"quorvane://view/1e%2b16%20@%200,0,9,9", "1e16"},
        {"quorvane://view/62.9~3~11@3,3,6,6", "62.9~3~11@3,3,6,6"},
        {"quorvane://view/(62.9~3*31.9435)~2~5@1,1,2,2", "(62.9~3*31.9435)~2~5@1,1,2,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        SeedView view;
        ASSERT_NO_THROW(view = parseViewLink(c.link));
        EXPECT_EQ(view, parseViewText(c.view));
    }
}

// Each refusal names the link and says why; a bad view text's own message
// stands inside.
TEST(ViewLinkParse, RefusedLinksSayWhy) {
    struct Case {
        std::string link;
        std::string reason;  // part of the message after the link's name
    } cases[] = {
        // Scheme and kind.
        {"", "not a Quorvane link: it must begin with quorvane://view/"},
        {"62.9@3,3,6,6", "not a Quorvane link"},
        {"https://view/62.9@3,3,6,6", "not a Quorvane link"},
        {"quorvanex://view/62.9", "not a Quorvane link"},
        {"quorvane:view/62.9", "not a view link"},
        {"quorvane://seed/62.9", "not a view link"},
        {"quorvane://view", "not a view link"},
        // Path.
        {"quorvane://view/62.9@3,3,6,6/", "bad path: \"/\" at character 29"},
        {"quorvane://view/62.9/@3,3,6,6", "bad path: \"/\" at character 21"},
        {"quorvane://view/62.9?x=1", "bad path: \"?\" at character 21"},
        {"quorvane://view/62.9#top", "bad path: \"#\" at character 21"},
        {"quorvane://view/62.9 @3,3,6,6", "bad path: a space at character 21 must be percent-encoded"},
        {"quorvane://view/62.9@3,3,6,6\"", "bad path: \"\"\" at character 29 must be percent-encoded"},
        {"quorvane://view/62.9\t@3,3,6,6", "bad path: \"\\t\" at character 21 must be percent-encoded"},
        {"quorvane://view/62.9\xc3\xa9", "bad path: \"\\xc3\" at character 21 must be percent-encoded"},
        // Percent-encoding.
        {"quorvane://view/62.9%4", "bad percent-encoding: \"%4\" at character 21 is not \"%\" and two hexadecimal"},
        {"quorvane://view/62.9%", "bad percent-encoding: \"%\" at character 21"},
        {"quorvane://view/62.9%G0", "bad percent-encoding: \"%G0\" at character 21"},
        {"quorvane://view/%%40", "bad percent-encoding: \"%%4\" at character 17"},
        // View texts: empty, no seed, a bad seed, genome and window.
        {"quorvane://view/", "bad view text: view \"\" is empty"},
        {"quorvane://view/%20", "bad view text: view \" \" is empty"},
        {"quorvane://view/@3,3,6,6", "bad view text: view \"@3,3,6,6\" has no seed"},
        {"quorvane://view/0@3,3,6,6", "bad view text: view \"0@3,3,6,6\""},
        {"quorvane://view/-62.9", "bad view text: view \"-62.9\""},
        {"quorvane://view/62.9@3,3,6", "bad view text: view \"62.9@3,3,6\": the window after \"@\" must be four"},
        {"quorvane://view/62.9@3,3,6,inf", "bad view text: view \"62.9@3,3,6,inf\""},
        {"quorvane://view/62.9@-1e308,0,1e308,1", "span more than a double holds"},
        {"quorvane://view/(62.9*)~1", "bad view text: view \"(62.9*)~1\""},
        {"quorvane://view/62.9~0", "bad view text: view \"62.9~0\""},
        {"quorvane://view/62.9%00", "bad view text: view \"62.9\\0\""},
        // Length.
        {std::string(VIEW_LINK_PREFIX) + std::string(MAX_VIEW_LINK_BYTES, '1'), "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 80));
        const std::string message = refusal(c.link);
        ASSERT_FALSE(message.empty()) << "taken";
        EXPECT_EQ(message.rfind("link \"" + shownText(c.link) + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// A bad view text's message is the one parseViewText gives, word for word.
TEST(ViewLinkParse, ABadViewTextKeepsItsOwnMessage) {
    for (const char* text : {"62.9@3,3,6", "0", "(1*2", "62.9@a,b,c,d"}) {
        std::string own;
        try {
            parseViewText(text);
        } catch (const std::runtime_error& e) {
            own = e.what();
        }
        ASSERT_FALSE(own.empty()) << text;
        const std::string link = std::string(VIEW_LINK_PREFIX) + linkEncoded(text);
        EXPECT_EQ(refusal(link), "link \"" + shownText(link) + "\": bad view text: " + own);
    }
}

// viewLink and parseViewLink: every view comes back as itself, plain, bred
// (whose genome texts hold "(", ")", "*" and "~") and windowed.
TEST(ViewLinkParse, RoundTripWithViewLink) {
    const SeedView views[] = {
        {62.9},
        {0.0001, {{3, 3}, {6, 6}}},
        {1.2345678901234568e+17, {{-3, 1e-300}, {2, 2}}},
        {62.9, {{4.000123456789, 4.1}, {4.0001234567891, 4.2}}},
        parseViewText("62.9~3~11@3,3,6,6"),
        parseViewText("(62.9~3*31.9435)~2~5@1.5,-2,4.5,5.5"),
        parseViewText("((0.0001*62.9)~7*(12.5~1*3.25)~1)~9999@0,0,0.5,0.25"),
    };
    for (const SeedView& view : views) {
        const std::string link = viewLink(view);
        SCOPED_TRACE(link);
        EXPECT_EQ(parseViewLink(link), view);
        EXPECT_EQ(viewLink(parseViewLink(link)), link);
    }
    // A genome of as many steps as a genome may have still makes a link
    // that reads back.
    std::string genome = "62.9";
    for (int step = 0; step < MAX_GENOME_STEPS; ++step) genome += "~9999";
    const SeedView longest = parseViewText(genome + "@0,0,1,1");
    EXPECT_EQ(parseViewLink(viewLink(longest)), longest);
}
