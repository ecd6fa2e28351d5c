// Moving through the plane continuously: the windows that wheel, drag and
// key input lead to, as pure functions of the window and the input.
//
// A frame is a picture of `width` x `height` pixels of a window. Pixel k of
// n samples first + k * step with step = (second - first) / (n - 1), so a
// position u along the frame, in pixels from its left (top) edge, samples
// first + (u - 0.5) * step: pixel k covers [k, k + 1) and its sample sits
// at its centre. Every function here works with that mapping, whichever way
// the corners are ordered.
//
// Zooming scales a window about a point of the plane: a corner c becomes
// p + (c - p) * s. A scale s below 1 zooms in. Panning moves both corners
// by the same amount. Nothing here rounds coordinates to decimal places,
// unlike make9Grid: the point under the pointer stays under it as exactly
// as doubles allow.
#pragma once

#include <optional>
#include <string>

#include "geometry.hpp"

namespace image_util {

// Octaves of the window's extent one wheel notch (an angle delta of
// WHEEL_NOTCH_ANGLE) zooms in by: a scale of 2^(-1/4), so four notches
// halve the width.
inline constexpr double WHEEL_NOTCH_OCTAVES = 0.25;
// The same with Ctrl held, for fine steps: 2^(-1/16).
inline constexpr double FINE_WHEEL_NOTCH_OCTAVES = 1.0 / 16;
// The angle delta of one notch of an ordinary wheel, in eighths of a
// degree (15 degrees).
inline constexpr int WHEEL_NOTCH_ANGLE = 120;
// Scale of one zoom key press (+ or =; - uses its inverse): 2^(-1/2).
inline constexpr double KEY_ZOOM_SCALE = 0.7071067811865476;
// An arrow key moves the view by this part of its extent.
inline constexpr double KEY_PAN_PART = 0.1;

// The scale that a wheel turn of `angleDelta` eighths of a degree gives:
// positive deltas (away from the user) zoom in. Fractions of a notch, as
// high-resolution wheels and touchpads report, give fractions of the step.
// `fine` (Ctrl) uses the finer step. A delta of 0 gives 1.
double wheelScale(int angleDelta, bool fine);

// A width x height frame of a view shows geometry.hpp's widenedWindow of
// it, as posters and movies of that shape do: the shorter side keeps the
// view's extent and the longer side widens about the centre, so a frame of
// a shape shows the same part of the plane wherever it is drawn. A square
// frame shows the view itself, bit for bit.

// The point of the plane sampled at position (x, y) of a width x height
// frame showing `window` (x across, y down, in pixels from the frame's
// top left corner; see above).
Corner pointAt(const ZoomWindow& window, int width, int height, double x, double y);

// `window` scaled by `scale` about `point`.
ZoomWindow zoomAbout(const ZoomWindow& window, Corner point, double scale);

// `window` moved by `rows` and `cols` in plane units.
ZoomWindow moveBy(const ZoomWindow& window, double rows, double cols);

// The view after a wheel turn of `angleDelta` with the pointer at (x, y)
// of a width x height frame showing `view` (through widenedWindow): the point
// under the pointer stays under it.
ZoomWindow wheelZoom(const ZoomWindow& view, int width, int height, double x, double y, int angleDelta, bool fine);

// The view after the pointer, holding the picture, has moved by (dx, dy)
// pixels of a width x height frame since the drag began on `start`: the
// point grabbed stays under the pointer.
ZoomWindow dragPan(const ZoomWindow& start, int width, int height, double dx, double dy);

// The view after a zoom key: in (+, =) or out (-) about the centre by
// KEY_ZOOM_SCALE.
ZoomWindow keyZoom(const ZoomWindow& view, bool in);

// The view after an arrow key: `right` and `down` are -1, 0 or 1; the
// picture's content moves the other way, as the view travels that way by
// KEY_PAN_PART of its extent.
ZoomWindow keyPan(const ZoomWindow& view, int right, int down);

// Why `next`, reached from `current` by navigating, cannot be shown, or
// nothing when it can:
//  - a coordinate or an extent beyond the range of doubles (infinite or
//    not a number): BEYOND_RANGE;
//  - a zoom in (`zoomIn`) that makes two corner coordinates equal that
//    differ in `current`, or that does not make the window smaller along
//    an axis on which it is not flat, because the numbers are too close
//    together: the zoom buttons' CANNOT_ZOOM_FURTHER.
// Never fails.
std::optional<std::string> refusal(const ZoomWindow& current, const ZoomWindow& next, bool zoomIn);

// The message refusal() gives for a zoom past the numbers' resolution.
inline constexpr const char* CANNOT_ZOOM_FURTHER =
    "Cannot zoom further: numbers this close together cannot be told apart";
inline constexpr const char* BEYOND_RANGE = "Cannot go further: coordinates beyond the range of numbers";

}  // namespace image_util
