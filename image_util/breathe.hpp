// Breathing: a tree whose colour constants move along closed paths, for
// loops that come back to where they started.
//
// At time t (one turn from t = 0 to t = 1) each channel of each colour
// constant c of the tree is
//
//     c(t) = clamp(c + a * (sin(2 pi frac(t) + phi) - sin(phi)), 0, 1)
//
// with frac(t) = t - floor(t), so that t = 1 is t = 0 to the bit and every
// time past a turn is the same as within it. At t = 0 the term in
// brackets is exactly 0 (both sines are of the same number), so the tree
// is the still picture's, to the bit. One phase phi per constant and one
// amplitude a per channel, drawn from a generator keyed by the text of the
// view's tree alone (a seed's NumberText or a genome's canonical text):
//
//     key text  = "breathe:" followed by the tree's text
//     generator = Mt19937 keyed (seedFromKey) with the FNV-1a 64-bit hash
//                 of the key text's bytes (breeding.hpp's fnv1a64)
//     draws     = for each colour constant in pre-order: phi = 2 pi u;
//                 then per channel a sign s = pick(2) and a size
//                 m = MIN + (MAX - MIN) u; a = m for s = 0, -m for s = 1
//
// Sines are the engine's own (array_trig.hpp, SLEEF's with the same bits at
// every instruction-set level), so every frame is the same bytes on every
// machine. These draws and constants are part of what a loop's frames are;
// they never change.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "expr_tree.hpp"

namespace image_util {

// How far a colour channel swings: between BREATHE_AMPLITUDE_MIN and
// BREATHE_AMPLITUDE_MAX either way, so up to twice that from end to end.
// Colour constants feed sines and products of the coordinates, which run
// to 9 over the full window, and a picture's colours sit on steep edges
// of those sines: a channel moved by 0.04 already turns a magenta stripe
// green halfway round and shifts stripes by a few pixels, a motion the eye
// follows at once, while the stripes and shapes stay where they were (at
// twice that, frames halfway round look like another seed). The smallest
// swing keeps every constant moving, so that deeper views, whose
// coordinates vary little, still breathe.
inline constexpr double BREATHE_AMPLITUDE_MIN = 0.015;
inline constexpr double BREATHE_AMPLITUDE_MAX = 0.04;

// One colour constant's path: its phase and its three amplitudes.
struct BreathePath {
    double phase = 0;  // phi, in [0, 2 pi)
    std::array<double, 3> amplitude{};
};

// The paths of the colour constants of `tree`, in pre-order, drawn as
// above from the tree's text `treeText`. Never fails.
std::vector<BreathePath> breathePaths(const std::vector<Node>& tree, const std::string& treeText);

// `tree` at time `t` (any finite number; whole numbers give the tree
// itself) along `paths` (one per colour constant, from breathePaths).
// Throws std::invalid_argument when the paths are not one per constant.
std::vector<Node> breathedTree(const std::vector<Node>& tree, const std::vector<BreathePath>& paths, double t);

}  // namespace image_util
