// Text forms of numbers shared by the seed label, the state file, saved file
// names and the command-line tool.
#pragma once

#include <string>
#include <string_view>

namespace image_util {

// `text` as messages show it: its first 60 characters, control characters
// and bytes above 126 written as escapes (\0, \n, \t, \r, \xNN), "..."
// after a longer text. Never fails.
std::string shownText(const std::string& text);


// The shortest decimal text that reads back as the same double. Plain
// notation with at least one digit after the point for zero and for
// magnitudes from 0.0001 up to below 1e16 ("3.0", "12.5", "0.0001");
// otherwise the exponent form with a sign and at least two exponent digits
// ("1e-05", "1e+16", "1.2345678901234568e+17"). Not-a-number and the
// infinities give "nan", "inf" and "-inf". Never fails.
std::string NumberText(double value);

// Reads a finite double written in decimal (an optional sign, digits, an
// optional fraction and exponent) and nothing else. On failure throws
// std::runtime_error naming `what` and the text: empty, not a number,
// trailing characters, out of the double range, or not finite.
double parseFiniteDouble(std::string_view text, std::string_view what);

// Reads a decimal integer in [low, high] and nothing else. On failure throws
// std::runtime_error naming `what`, the text and the reason.
long long parseInteger(std::string_view text, std::string_view what, long long low, long long high);

}  // namespace image_util
