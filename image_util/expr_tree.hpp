// The random expression tree behind every picture.
//
// The operator table `functions` is the one description of the operators:
// growing a tree draws indices into it, printing names its entries, and both
// evaluators switch on its opcodes. Its order is part of the picture format:
// random choices index into it, so it never changes.
//
// A tree is grown from the shared generator in pre-order: each node's choice
// (one index draw among the entries its depth allows), for a colour leaf its
// three colour draws right after, then its arguments' subtrees left to right.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "random.hpp"

namespace image_util {

enum class Op : std::uint8_t { RandColor, XVar, YVar, Sin, Cos, Add, Sub, Mul, SafeDivide };

struct OpInfo {
    Op op;
    int arity;
    const char* name;  // as printed in a tree's text form
};

inline constexpr std::array<OpInfo, 9> functions{{
    {Op::RandColor, 0, "c"},
    {Op::XVar, 0, "x"},
    {Op::YVar, 0, "y"},
    {Op::Sin, 1, "sin"},
    {Op::Cos, 1, "cos"},
    {Op::Add, 2, "add"},
    {Op::Sub, 2, "sub"},
    {Op::Mul, 2, "mul"},
    {Op::SafeDivide, 2, "div"},
}};

inline constexpr int DEPTH_MIN = 2;   // no leaf above this depth
inline constexpr int DEPTH_MAX = 10;  // only leaves at this depth

inline const OpInfo& info(Op op) { return functions[static_cast<std::size_t>(op)]; }

// The division that never divides by less than 0.001: a / max(b, 0.001).
// A divisor that is not a number stays not a number. Always inlined: the
// engine's kernels are also built for wider instruction sets, and no
// out-of-line copy from those builds may be shared with the rest.
[[gnu::always_inline]] inline double safeDivide(double a, double b) { return a / (b < 0.001 ? 0.001 : b); }

// Draws the operator of a node at `depth`: one index into the entries the
// depth allows (inner nodes above DEPTH_MAX, leaves from DEPTH_MIN on).
Op drawOp(Mt19937& rng, int depth);

// Draws a colour leaf's three channels, each uniform in [0, 1).
std::array<double, 3> drawColor(Mt19937& rng);

// One node of a grown tree, in pre-order. `color` is set for colour leaves.
struct Node {
    Op op;
    std::uint8_t depth;
    std::array<double, 3> color{};
};

// Grows a subtree whose root stands at `depth`, by the rules of a seed's
// tree (drawOp, drawColor), and appends it to `out` in pre-order. Never
// fails.
void growSubtree(Mt19937& rng, int depth, std::vector<Node>& out);

// Re-seeds `rng` from `seed` and grows the tree. Never fails.
std::vector<Node> growTree(double seed, Mt19937& rng);

// The tree's text form, for example "mul(x,c(0.5,0.25,1))"; colour channels
// printed with printf's `colorFormat` ("%.17g" keeps every bit, "%.3f" is
// short).
std::string printTree(const std::vector<Node>& tree, const char* colorFormat = "%.17g");

}  // namespace image_util
