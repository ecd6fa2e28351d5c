#include "geometry.hpp"

#include <tuple>
#include <utility>

namespace image_util {

namespace {

// The axis from a to b widened from `shorter` to `longer` samples at the
// same spacing, about its centre.
std::pair<double, double> widened(double a, double b, int longer, int shorter) {
    const double m = (a + b) / 2;
    const double h = ((b - a) * static_cast<double>(longer - 1)) / (2.0 * static_cast<double>(shorter - 1));
    return {m - h, m + h};
}

}  // namespace

ZoomWindow widenedWindow(const ZoomWindow& window, int width, int height) {
    if (width == height || width < 2 || height < 2) return window;
    ZoomWindow out = window;
    if (width > height)
        std::tie(out.first.col, out.second.col) = widened(window.first.col, window.second.col, width, height);
    else
        std::tie(out.first.row, out.second.row) = widened(window.first.row, window.second.row, height, width);
    return out;
}

}  // namespace image_util
