/*
 * Turns wheel, drag and key input into new windows, keeping no state. The zooms choose a fixed
 * point and a scale for zoomAbout; the pans convert their input to plane units for moveBy. Wheel
 * and drag measure pixels on the widened frame but change the view it was made from. None of them
 * checks its result: refusal does that, given the windows before and after.
 */
#include "navigation.hpp"

#include <cmath>

namespace image_util {

namespace {

// Where position u (pixels from the edge) of a frame of n pixels samples,
// between the corner coordinates a and b.
double sampleAt(double a, double b, int n, double u) {
    // One pixel has no step, and n - 1 would divide by zero; every u then gives the first corner.
    if (n <= 1) return a;
    // With a = 0, b = 4 and n = 5 the step is 1, so u = 2.5, the centre of pixel 2, gives 2.
    return a + (u - 0.5) * ((b - a) / (n - 1));
}

// The extents are tested as well: corners at -1e308 and 1e308 are finite, but their difference
// overflows.
bool finite(const ZoomWindow& w) {
    return std::isfinite(w.first.row) && std::isfinite(w.first.col) && std::isfinite(w.second.row) &&
           std::isfinite(w.second.col) && std::isfinite(w.second.row - w.first.row) &&
           std::isfinite(w.second.col - w.first.col);
}

}  // namespace

double wheelScale(int angleDelta, bool fine) {
    if (angleDelta == 0) return 1.0;
    const double notches = static_cast<double>(angleDelta) / WHEEL_NOTCH_ANGLE;
    return std::exp2(-notches * (fine ? FINE_WHEEL_NOTCH_OCTAVES : WHEEL_NOTCH_OCTAVES));
}

Corner pointAt(const ZoomWindow& window, int width, int height, double x, double y) {
    return {sampleAt(window.first.row, window.second.row, height, y),
            sampleAt(window.first.col, window.second.col, width, x)};
}

ZoomWindow zoomAbout(const ZoomWindow& window, Corner point, double scale) {
    // Returns the corners bit for bit; subtracting and adding back the point could round them.
    if (scale == 1.0) return window;
    const auto scaled = [&](Corner c) {
        return Corner{point.row + (c.row - point.row) * scale, point.col + (c.col - point.col) * scale};
    };
    return {scaled(window.first), scaled(window.second)};
}

ZoomWindow moveBy(const ZoomWindow& window, double rows, double cols) {
    return {{window.first.row + rows, window.first.col + cols}, {window.second.row + rows, window.second.col + cols}};
}

ZoomWindow wheelZoom(const ZoomWindow& view, int width, int height, double x, double y, int angleDelta, bool fine) {
    // Widening a frame about its centre commutes with scaling about a
    // point, so the view scales about the point the frame shows there.
    const Corner point = pointAt(widenedWindow(view, width, height), width, height, x, y);
    return zoomAbout(view, point, wheelScale(angleDelta, fine));
}

ZoomWindow dragPan(const ZoomWindow& start, int width, int height, double dx, double dy) {
    if (dx == 0 && dy == 0) return start;
    const ZoomWindow frame = widenedWindow(start, width, height);
    // A side of one pixel has no step, so dragging leaves that axis where it is.
    const double rowStep = height > 1 ? (frame.second.row - frame.first.row) / (height - 1) : 0.0;
    const double colStep = width > 1 ? (frame.second.col - frame.first.col) / (width - 1) : 0.0;
    // Negative because the view moves against the pointer: at a column step of 1, dx = 2 shifts
    // the window by -2. The distances count from the start of the drag, so passing an earlier
    // result as `start` would add them twice.
    return moveBy(start, -dy * rowStep, -dx * colStep);
}

ZoomWindow keyZoom(const ZoomWindow& view, bool in) {
    // Adding half the difference avoids the sum of two large coordinates of the same sign, which
    // could overflow.
    const Corner centre{view.first.row + (view.second.row - view.first.row) / 2,
                        view.first.col + (view.second.col - view.first.col) / 2};
    return zoomAbout(view, centre, in ? KEY_ZOOM_SCALE : 1 / KEY_ZOOM_SCALE);
}

ZoomWindow keyPan(const ZoomWindow& view, int right, int down) {
    const double width = std::fabs(view.second.col - view.first.col);
    // Keeps "right" and "down" pointing from the first corner to the second: with columns from 4
    // to 0, right = 1 moves by -0.4.
    const auto direction = [](double a, double b) { return b < a ? -1.0 : 1.0; };
    return moveBy(view, down * KEY_PAN_PART * width * direction(view.first.row, view.second.row),
                  right * KEY_PAN_PART * width * direction(view.first.col, view.second.col));
}

std::optional<std::string> refusal(const ZoomWindow& current, const ZoomWindow& next, bool zoomIn) {
    // Comes before the zoomIn test so that pans and zooms out are checked too.
    if (!finite(next)) return std::string(BEYOND_RANGE);
    if (!zoomIn) return std::nullopt;
    // An axis already flat can neither merge nor shrink, so it is exempt; otherwise a window
    // collapsed to a line could not be zoomed along its other axis.
    const bool rowsFlat = current.first.row == current.second.row;
    const bool colsFlat = current.first.col == current.second.col;
    const bool rowsMerged = !rowsFlat && next.first.row == next.second.row;
    const bool colsMerged = !colsFlat && next.first.col == next.second.col;
    const bool rowsShrink = std::fabs(next.second.row - next.first.row) < std::fabs(current.second.row - current.first.row);
    const bool colsShrink = std::fabs(next.second.col - next.first.col) < std::fabs(current.second.col - current.first.col);
    // A merged axis counts as shrunk, its extent having fallen to 0, so merging needs its own
    // test.
    if (rowsMerged || colsMerged || next == current || (!rowsFlat && !rowsShrink) || (!colsFlat && !colsShrink))
        return std::string(CANNOT_ZOOM_FURTHER);
    return std::nullopt;
}

}  // namespace image_util
