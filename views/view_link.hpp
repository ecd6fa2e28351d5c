// Links that open a view: "quorvane://view/" followed by the view's text
// (view_texts.hpp), percent-encoded.
//
//     quorvane://view/62.9@3.0,3.0,6.0,6.0
//     quorvane://view/(62.9~3*31.9435)~2~5@1.0,1.0,2.0,2.0
//
// The characters of a view text that a link's path may hold as they are
// stay readable: letters, digits, "-", ".", "_", "~" (unreserved) and "@",
// ",", "(", ")", "*" (allowed in a path). Every other byte, a space or a
// "+" among them, is written as "%" and two upper-case hexadecimal digits,
// so that a link survives being pasted, sent in a message or handed to a
// desktop's link handler.
#pragma once

#include <string>
#include <string_view>

#include "seed_view.hpp"

namespace image_util {

// What every view link starts with.
inline constexpr std::string_view VIEW_LINK_PREFIX = "quorvane://view/";

// True for the bytes a link carries as they are (see above).
bool isLinkSafe(unsigned char c);

// `text` with every byte that is not link-safe percent-encoded. Never fails.
std::string linkEncoded(std::string_view text);

// The link of a view: VIEW_LINK_PREFIX and its view text (viewText),
// encoded. Never fails.
std::string viewLink(const SeedView& view);

}  // namespace image_util
