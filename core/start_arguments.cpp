/*
 * Reads the command line in one pass and yields at most one view. Options and bare arguments go
 * through the same helper, which refuses a second view and turns a parser's refusal into
 * BadArguments.
 */
#include "start_arguments.hpp"

#include "number_text.hpp"
#include "view_link.hpp"

namespace quorvane {

namespace {

[[noreturn]] void refuse(const std::string& why) { throw BadArguments(why + "; " + WINDOW_USAGE); }

bool startsLikeALink(const std::string& argument) {
    // The scheme with its colon is nine characters long. Only ASCII letters are lowered, so
    // QUORVANE: matches whatever the locale.
    std::string scheme = argument.substr(0, 9);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme == "quorvane:";
}

}  // namespace

std::optional<image_util::SeedView> startView(const std::vector<std::string>& arguments) {
    std::optional<image_util::SeedView> view;
    // `text` read by `parse`; `hint` follows its refusal.
    const auto take = [&](image_util::SeedView (*parse)(const std::string&), const std::string& text,
                          const std::string& hint) {
        // Tested before parsing, so a second view is refused even when its own text is malformed.
        if (view) refuse("one view at a time: \"" + image_util::shownText(text) + "\" is a second");
        try {
            view = parse(text);
        } catch (const std::runtime_error& e) {
            throw BadArguments(e.what() + hint);
        }
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--view") {
            if (i + 1 >= arguments.size()) refuse("--view needs a view text after it");
            // The next argument is consumed whatever it looks like, so a view text may begin with
            // a hyphen here.
            take(image_util::parseViewText, arguments[++i], "");
        } else if (argument.rfind("--view=", 0) == 0) {
            take(image_util::parseViewText, argument.substr(7), "");
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A lone "-" is too short for this branch and is read as a link.
            refuse("unknown option \"" + image_util::shownText(argument) + "\"");
        } else {
            // Most likely a view text given as it is.
            take(image_util::parseViewLink, argument, startsLikeALink(argument) ? "" : " (a view text goes after --view)");
        }
    }
    return view;
}

}  // namespace quorvane
