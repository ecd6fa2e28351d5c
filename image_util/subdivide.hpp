// Dividing a window into the nine cells the zoom buttons choose from.
#pragma once

#include <array>

#include "geometry.hpp"

namespace image_util {

// `value` rounded to 16 digits after the decimal point, correctly rounded
// (ties to even): the double nearest to that decimal. Values of 1 or more
// keep all their bits. Never fails; not-a-number and infinities pass through.
double roundTo16Places(double value);

// The nine cells of the window from `first` to `second`: index
// 3 * row band + column band, row bands running from the first corner's row
// towards the second's, column bands likewise. A band ends at its start plus
// the step, and every coordinate is rounded to 16 decimal places. A window
// whose corners coincide gives nine copies of itself. Never fails.
std::array<ZoomWindow, 9> make9Grid(Corner first, Corner second);

}  // namespace image_util
