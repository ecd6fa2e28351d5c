// Pixels as the engine makes them: 8-bit RGB rows, and the sampling of a
// window and the quantising that produce them. Nothing here knows about
// files.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace image_util {

// n evenly spaced samples from start to end, both included: start + k * step
// with step = (end - start) / (n - 1), the last sample exactly end; a single
// sample is start. Never fails for n >= 0.
std::vector<double> samples(double start, double end, int n);

// A value in [0, 1] to 8 bits: clamp, times 255, round half to even.
// Not-a-number is stored as 0.
inline std::uint8_t quantise(double value) {
    if (std::isnan(value)) return 0;
    const double clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
    return static_cast<std::uint8_t>(std::nearbyint(clamped * 255.0));
}

// 8-bit RGB pixels, row 0 at the top, `width * 3` bytes a row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

}  // namespace image_util
