/*
 * Spaces sample points evenly over an interval.
 */
#include "picture.hpp"

namespace image_util {

std::vector<double> samples(double start, double end, int n) {
    std::vector<double> out(static_cast<std::size_t>(n));
    const double step = n > 1 ? (end - start) / (n - 1) : 0.0;
    for (int k = 0; k < n; ++k) out[static_cast<std::size_t>(k)] = start + k * step;
    // Rounding can leave start + k * step just off end.
    if (n > 1) out.back() = end;
    return out;
}

}  // namespace image_util
