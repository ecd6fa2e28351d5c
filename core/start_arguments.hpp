// The window program's command line:
//
//     quorvane                  the window, as always
//     quorvane LINK             the window at the view of LINK, a view link
//                               (quorvane://view/..., view_link.hpp): how the
//                               desktop opens links
//     quorvane --view TEXT      the window at the view TEXT (view_texts.hpp);
//                               also --view=TEXT
//
// When a window already runs in the home, a start with a view hands the view
// to it (window/view_handover.hpp) and ends. The window toolkit's own
// options (-platform, -display ...) are taken out before these are read.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "view_texts.hpp"

namespace quorvane {

// The exit status of a start with a bad command line: a bad link or view
// text, an unknown option, too many arguments.
inline constexpr int BAD_ARGUMENTS_STATUS = 2;

inline constexpr const char* WINDOW_USAGE = "usage: quorvane [quorvane://view/VIEW | --view VIEW]";

// A command line the window program does not take.
class BadArguments : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The view the window starts at, from the arguments after the program's
// name; none when there are none. Throws BadArguments saying why: a link's
// or a view text's refusal (parseViewLink, parseViewText: the link or text
// named with its reason), an unknown option, --view without its text, or
// more than one view; each but the link's and text's own ends with
// WINDOW_USAGE.
std::optional<image_util::SeedView> startView(const std::vector<std::string>& arguments);

}  // namespace quorvane
