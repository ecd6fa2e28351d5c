/*
 * Interpolates between two windows to give the one a movie frame shows. movieWindow turns the
 * frame number into a time, asks pathFraction once per axis how far along that axis is, and
 * applies the one fraction to both corners through along. Nothing is kept between calls, so frames
 * can be computed in any order.
 */
#include "movie_path.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace image_util {

namespace {

// The coordinate a fraction `g` of the way from `from` to `to`.
double along(double from, double to, double g) {
    const double distance = to - from;
    if (std::isfinite(distance)) return from + distance * g;
    return from * (1 - g) + to * g;  // the two ends lie farther apart than the largest double
}

}  // namespace

double pathFraction(double startWidth, double endWidth, double t) {
    const double ratio = endWidth / startWidth;
    const bool geometric = std::isfinite(startWidth) && std::isfinite(endWidth) && startWidth != 0 &&
                           endWidth != 0 && ratio > 0 && std::isfinite(ratio);
    if (!geometric) return t;
    const double logRatio = std::log(ratio);
    // Equal widths would make the quotient below 0 / 0.
    if (logRatio == 0) return t;
    // Widths 8 to 2 at t = 0.5: (0.5 - 1) / (0.25 - 1) = 2/3, so the width is 8 - 6 * 2/3 = 4,
    // half of 8 and twice 2.
    return std::expm1(t * logRatio) / std::expm1(logRatio);
}

ZoomWindow movieWindow(const ZoomWindow& start, const ZoomWindow& end, int frames, int k) {
    if (frames < 1 || k < 0 || k >= frames)
        throw std::invalid_argument("frame " + std::to_string(k) + " is not one of a movie's " +
                                    std::to_string(frames) + " frames");
    // Tested before frame 0 so that a single frame gives `end`, and so that frames - 1 is not 0 in
    // the division below.
    if (k == frames - 1) return end;
    if (k == 0) return start;
    const double t = static_cast<double>(k) / (frames - 1);
    const double gRow = pathFraction(start.second.row - start.first.row, end.second.row - end.first.row, t);
    const double gCol = pathFraction(start.second.col - start.first.col, end.second.col - end.first.col, t);
    return {{along(start.first.row, end.first.row, gRow), along(start.first.col, end.first.col, gCol)},
            {along(start.second.row, end.second.row, gRow), along(start.second.col, end.second.col, gCol)}};
}

}  // namespace image_util
