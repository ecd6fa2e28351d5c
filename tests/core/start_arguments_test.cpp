// The window program's command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "start_arguments.hpp"
#include "view_texts.hpp"

using quorvane::BadArguments;
using quorvane::startView;

namespace {

// Gives the text of the BadArguments that startView throws, or "" when it accepts the arguments.
// An exception of another type is not caught here, so it fails the test instead of passing for a
// refusal.
std::string refusal(const std::vector<std::string>& arguments) {
    try {
        startView(arguments);
    } catch (const BadArguments& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(StartArguments, ViewsFromLinksAndViewTexts) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> view;  // the view text it names; none: the window as always
    } cases[] = {
        {{}, std::nullopt},
        {{"quorvane://view/62.9@3,3,6,6"}, "62.9@3,3,6,6"},
        {{"quorvane://view/(62.9~3*31.9435)~2~5@1,1,2,2"}, "(62.9~3*31.9435)~2~5@1,1,2,2"},
        {{"--view", "62.9@3,3,6,6"}, "62.9@3,3,6,6"},
        {{"--view", " 62.9 @ 3, 3, 6, 6 "}, "62.9@3,3,6,6"},
        {{"--view=31.9435"}, "31.9435"},
        {{"--view", "62.9~3~11"}, "62.9~3~11"},
    };
    for (const Case& c : cases) {
        // back() on an empty vector is undefined, and the first case has no arguments, hence the
        // check.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.back());
        const auto view = startView(c.arguments);
        // This has to stop the test on a mismatch: below, *c.view is read on the strength of view
        // alone, which is valid only when both hold a value or neither does.
        ASSERT_EQ(view.has_value(), c.view.has_value());
        if (view) {
            // The expected text is parsed as well, so views are compared and not spellings: " 62.9
            // @ 3, 3, 6, 6 " must give the same view as "62.9@3,3,6,6".
            EXPECT_EQ(*view, image_util::parseViewText(*c.view));
        }
    }
}

TEST(StartArguments, BadCommandLinesSayWhy) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;  // the whole message, or its start when it ends in "..."
    } cases[] = {
        {{"quorvane://view/62.9@3,3,6"},
         "link \"quorvane://view/62.9@3,3,6\": bad view text: view \"62.9@3,3,6\": the window after \"@\" must be "
         "four numbers R1,C1,R2,C2 separated by commas, found 3 parts"},
        {{"quorvane://view/62.9%zz"}, "link \"quorvane://view/62.9%zz\": bad percent-encoding: ..."},
        {{"62.9@3,3,6,6"},
         "link \"62.9@3,3,6,6\": not a Quorvane link: it must begin with quorvane://view/ (a view text goes after "
         "--view)"},
        {{"--view", "0"}, "view \"0\": ..."},
        {{"--view=62.9@1,2"}, "view \"62.9@1,2\": ..."},
        {{"--view"}, std::string("--view needs a view text after it; ") + quorvane::WINDOW_USAGE},
        {{"--size", "50"}, std::string("unknown option \"--size\"; ") + quorvane::WINDOW_USAGE},
        {{"-v"}, std::string("unknown option \"-v\"; ") + quorvane::WINDOW_USAGE},
        {{"quorvane://view/1", "--view", "2"},
         std::string("one view at a time: \"2\" is a second; ") + quorvane::WINDOW_USAGE},
        {{"quorvane://view/1", "quorvane://view/2"}, "one view at a time: \"quorvane://view/2\" is a second; ..."},
        // A bad view is refused even after a good one.
        {{"--view", "1", "--bad"}, "unknown option \"--bad\"; ..."},
    };
    for (const Case& c : cases) {
        // front() needs at least one argument, so a case with an empty list cannot be added here.
        SCOPED_TRACE(c.arguments.front());
        const std::string message = refusal(c.arguments);
        // The size check keeps size() - 3 from wrapping below zero, and a bare "..." is compared
        // as it stands instead of matching every message.
        const bool start = c.message.size() > 3 && c.message.substr(c.message.size() - 3) == "...";
        // For "view \"0\": ..." the first 10 of 13 characters are compared. A message shorter than
        // that, even "", is harmless to substr(0, n) and simply fails to match.
        if (start)
            EXPECT_EQ(message.substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3));
        else
            EXPECT_EQ(message, c.message);
    }
}
