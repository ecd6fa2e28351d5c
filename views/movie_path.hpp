// The path of a zoom movie: which window each frame shows.
//
// A movie runs from a start window to an end window of the same seed in F
// frames. Frame k (k = 0 ... F-1) is at time t = k / (F - 1). Each axis
// (rows, columns) moves on its own; along one axis, with the start window
// running from s0 to s1 and the end window from e0 to e1 (first corner's
// coordinate, then second's), the widths are ws = s1 - s0 and we = e1 - e0
// and their ratio is rho = we / ws. Frame k shows
//
//     first(t)  = s0 + (e0 - s0) * g(t)
//     second(t) = s1 + (e1 - s1) * g(t)
//
//     g(t) = (1 - rho^t) / (1 - rho)  = expm1(t ln rho) / expm1(ln rho)
//     g(t) = t                          when rho = 1 (equal widths)
//
// so its width is second(t) - first(t) = ws * rho^t: it changes
// geometrically, by the same factor from frame to frame, and the zoom runs
// at constant speed. The point p that has the same relative position u in
// both windows, u = (e0 - s0) / (ws - we), p = s0 + u * ws, stays where it
// is: first(t) = p + (s0 - p) * rho^t. With equal widths there is no such
// point and g(t) = t moves the window in a straight line at constant
// speed: a pan. (g is computed through expm1 and log so that it tends to t
// smoothly as rho nears 1.)
//
// Frame 0 is exactly the start window and frame F - 1 exactly the end
// window; formula or rounding never touch them. A movie of one frame shows
// the end window: the view asked for.
//
// Where the widths have no geometric path between them, an axis moves both
// its ends in straight lines at constant speed (g(t) = t): when either
// width is 0 (a window collapsed to a line or a point on that axis), when
// the two widths have opposite signs (one window is inverted against the
// other on that axis), or when a width or the ratio is out of the range of
// doubles. A window inverted on an axis in both start and end (both widths
// negative) zooms geometrically like any other. When an end's distance
// e0 - s0 overflows, the end is interpolated as s0 (1 - g) + e0 g instead.
// For finite windows no frame has a coordinate that is not finite.
#pragma once

#include "geometry.hpp"

namespace image_util {

// The fraction g(t) of the way from a start coordinate to the matching end
// coordinate at time t in [0, 1], for an axis whose widths are `startWidth`
// and `endWidth` (see above). Never fails; g(0) = 0 and g(1) = 1 up to
// rounding.
double pathFraction(double startWidth, double endWidth, double t);

// The window of frame `k` of a `frames`-frame movie from `start` to `end`.
// Throws std::invalid_argument when frames < 1 or k is outside 0 ...
// frames - 1.
ZoomWindow movieWindow(const ZoomWindow& start, const ZoomWindow& end, int frames, int k);

}  // namespace image_util
