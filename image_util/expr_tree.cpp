/*
 * Grows and prints random expression trees, held as flat pre-order vectors with no child pointers.
 * The arity of each node's operator is what tells where its subtree ends, so growing and printing
 * must both visit arguments left to right. The generator is the state shared along the way, and
 * the order of its draws decides the tree.
 */
#include "expr_tree.hpp"

#include <cstdio>

namespace image_util {

Op drawOp(Mt19937& rng, int depth) {
    std::array<Op, functions.size()> eligible{};
    // Never 0 at the draw: depths 0 and 1 allow the 6 operators with arguments, 2 to 9 all 9
    // entries, and 10 the 3 leaves.
    std::uint32_t count = 0;
    for (const OpInfo& entry : functions)
        if ((entry.arity > 0 && depth < DEPTH_MAX) || (entry.arity == 0 && depth >= DEPTH_MIN))
            eligible[count++] = entry.op;
    return eligible[rng.indexBelow(count)];
}

std::array<double, 3> drawColor(Mt19937& rng) {
    std::array<double, 3> color{};
    for (double& channel : color) channel = rng.uniform();
    return color;
}

void growSubtree(Mt19937& rng, int depth, std::vector<Node>& out) {
    Node node{drawOp(rng, depth), static_cast<std::uint8_t>(depth)};
    if (node.op == Op::RandColor) node.color = drawColor(rng);
    out.push_back(node);
    for (int i = 0; i < info(node.op).arity; ++i) growSubtree(rng, depth + 1, out);
}

namespace {

// Prints the subtree rooted at index `at` and returns the index just past it, which is where the
// next argument starts.
std::size_t print(const std::vector<Node>& tree, std::size_t at, const char* colorFormat, std::string& out) {
    const Node& node = tree[at++];
    out += info(node.op).name;
    if (node.op == Op::RandColor) {
        char buffer[96];
        out += '(';
        for (int c = 0; c < 3; ++c) {
            std::snprintf(buffer, sizeof buffer, colorFormat, node.color[c]);
            out += buffer;
            out += c < 2 ? ',' : ')';
        }
    }
    const int arity = info(node.op).arity;
    if (arity == 0) return at;
    out += '(';
    for (int i = 0; i < arity; ++i) {
        if (i > 0) out += ',';
        at = print(tree, at, colorFormat, out);
    }
    out += ')';
    return at;
}

}  // namespace

std::vector<Node> growTree(double seed, Mt19937& rng) {
    rng.seedFromDouble(seed);
    std::vector<Node> tree;
    growSubtree(rng, 0, tree);
    return tree;
}

std::string printTree(const std::vector<Node>& tree, const char* colorFormat) {
    std::string out;
    if (!tree.empty()) print(tree, 0, colorFormat, out);
    return out;
}

}  // namespace image_util
