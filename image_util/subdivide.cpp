/*
 * Splits a window into a 3 x 3 grid by adding multiples of a third of each side to the first
 * corner. Every coordinate passes through a decimal round trip that fixes it to 16 places.
 */
#include "subdivide.hpp"

#include <charconv>
#include <cmath>

namespace image_util {

double roundTo16Places(double value) {
    if (!std::isfinite(value)) return value;
    // Fixed notation of the largest double has 309 integer digits.
    char buffer[400];
    // Sign, 309 digits, point and 16 decimals come to 327 characters, so the buffer cannot
    // overflow.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 16);
    double rounded = value;
    std::from_chars(buffer, written.ptr, rounded);
    return rounded;
}

std::array<ZoomWindow, 9> make9Grid(Corner first, Corner second) {
    // The steps are signed, so swapped corners work too. From (-3, -3) to (3, 3) both steps are 2
    // and cell 4 runs from (-1, -1) to (1, 1).
    const double dr = (second.row - first.row) / 3;
    const double dc = (second.col - first.col) / 3;
    std::array<ZoomWindow, 9> cells;
    for (int i = 0; i < 3; ++i) {
        const double rs = first.row + dr * i;
        for (int j = 0; j < 3; ++j) {
            const double cs = first.col + dc * j;
            cells[static_cast<std::size_t>(3 * i + j)] = {{roundTo16Places(rs), roundTo16Places(cs)},
                                                          {roundTo16Places(rs + dr), roundTo16Places(cs + dc)}};
        }
    }
    return cells;
}

}  // namespace image_util
