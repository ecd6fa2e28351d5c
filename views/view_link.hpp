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
//
// Read back (parseViewLink), a link is taken when it is VIEW_LINK_PREFIX
// (its "quorvane" and "view" in any case) and then one path segment: bytes
// a path holds as they are (the link-safe ones, and ":", "!", "$", "&",
// "'", "+", ";", "=", each standing for itself) and "%XX" escapes of any
// byte, which decode to a view text that parseViewText takes. White space
// around the whole link is ignored. Nothing else is a view link: another
// scheme or kind, a second "/", a query ("?") or fragment ("#"), a space,
// a control or non-ASCII byte not escaped, a "%" without two hexadecimal
// digits, or a link longer than MAX_VIEW_LINK_BYTES.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "genome.hpp"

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

// The longest link read: the link of a view whose genome is as long as a
// genome may be, every byte escaped, with room for its window.
inline constexpr std::size_t MAX_VIEW_LINK_BYTES = VIEW_LINK_PREFIX.size() + 3 * (MAX_GENOME_TEXT + 256);

// Reads a view link (see above) into its view. Throws std::runtime_error
// naming the link (as shownText shows it) and the reason: not a Quorvane
// view link (scheme or kind), a path that is not one segment of path
// characters, a bad "%" escape (with its place), or a view text that
// parseViewText refuses (its message inside).
SeedView parseViewLink(const std::string& link);

}  // namespace image_util
