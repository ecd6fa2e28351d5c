/*
 * Moves a tree's colour constants along closed paths drawn from its text. breathePaths seeds a
 * local generator and emits one path per constant in node order; breathedTree pairs path i with
 * the i-th constant by that same order and returns a changed copy. Nothing is kept between calls.
 */
#include "breathe.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "array_trig.hpp"
#include "breeding.hpp"
#include "random.hpp"

namespace image_util {

std::vector<BreathePath> breathePaths(const std::vector<Node>& tree, const std::string& treeText) {
    Mt19937 rng;
    rng.seedFromKey(fnv1a64("breathe:" + treeText));
    std::vector<BreathePath> paths;
    for (const Node& node : tree) {
        if (node.op != Op::RandColor) continue;
        BreathePath path;
        // The draw order is fixed, phase first and then sign and size for each channel; a moved or
        // added draw changes every later path.
        path.phase = 2 * std::numbers::pi * rng.uniform();
        for (double& a : path.amplitude) {
            const bool negative = rng.indexBelow(2) == 1;
            const double size = BREATHE_AMPLITUDE_MIN + (BREATHE_AMPLITUDE_MAX - BREATHE_AMPLITUDE_MIN) * rng.uniform();
            a = negative ? -size : size;
        }
        paths.push_back(path);
    }
    return paths;
}

std::vector<Node> breathedTree(const std::vector<Node>& tree, const std::vector<BreathePath>& paths, double t) {
    const std::size_t constants = static_cast<std::size_t>(
        std::count_if(tree.begin(), tree.end(), [](const Node& n) { return n.op == Op::RandColor; }));
    if (paths.size() != constants)
        throw std::invalid_argument(std::to_string(paths.size()) + " breathing paths for a tree of " +
                                    std::to_string(constants) + " colour constants");
    // Both sines of every path at once: the moving one, then the start's.
    const double turn = t - std::floor(t);
    // The first half holds the moving angles, the second half the starting ones: with 3 paths,
    // path 1 uses entries 1 and 4.
    std::vector<double> sines(2 * paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        sines[i] = 2 * std::numbers::pi * turn + paths[i].phase;
        sines[paths.size() + i] = paths[i].phase;
    }
    vectorTrig().sin(sines.data(), sines.data(), sines.size());
    std::vector<Node> out = tree;
    std::size_t i = 0;
    for (Node& node : out) {
        if (node.op != Op::RandColor) continue;
        // With phase 0 and turn 0.25 the swing is 1, so amplitude 0.04 takes a channel from 0.5 to
        // 0.54, and one at 0.98 stops at 1.
        const double swing = sines[i] - sines[paths.size() + i];
        for (std::size_t c = 0; c < 3; ++c)
            node.color[c] = std::clamp(node.color[c] + paths[i].amplitude[c] * swing, 0.0, 1.0);
        ++i;
    }
    return out;
}

}  // namespace image_util
