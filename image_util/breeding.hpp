// Breeding: the trees that genome texts (genome.hpp) name.
//
// Child K of genome G is G's tree changed by one mutation. Everything about
// it is drawn from a generator of its own, keyed by the child's canonical
// text and an attempt number only:
//
//     key text = the child's canonical text, "/", the attempt (0, 1, 2, ...)
//     generator: Mt19937 keyed (seedFromKey) with the FNV-1a 64-bit hash of
//                the key text's bytes (offset basis 0xcbf29ce484222325,
//                prime 0x100000001b3)
//
// so "62.9~3" is made with the key texts "62.9~3/0", "62.9~3/1", ... An
// attempt draws one mutation from the table below and carries it out. The
// attempt is passed over, and the next one drawn, when the mutation does
// not apply (no colour to nudge, say), when the tree it makes is the
// parent's, passes MAX_BRED_NODES or MAX_BRED_DEPTH, or when its picture
// over the full window at 800 x 800 would be too plain for New Image
// (isPlainTree). Past MAX_BREED_ATTEMPTS attempts the genome is refused.
//
// Child K of the crossing (A*B) is made the same way, each attempt drawing
// a node of A's tree and a node of B's (each uniformly over the nodes, in
// pre-order) and putting a copy of B's subtree in place of A's; the result
// must differ from both parents.
//
// A genome text therefore gives the same tree, and so the same picture, in
// every later version of the program and on every processor: this file,
// the table's order and weights, and the draws below are part of the
// picture format and never change.
//
// Draws of one mutation, in order (pick(n) is 0 when n is 1, else
// indexBelow(n); nodes are counted in pre-order):
//   the mutation: indexBelow(BREED_WEIGHT_TOTAL), the table's rows taking
//     consecutive ranges by weight
//   NewSubtree:    the node; then a subtree grown at its depth (growSubtree)
//   NudgeColour:   the colour leaf, among the colour leaves; then for each
//                  channel one uniform u, the channel moved by
//                  (2u - 1) * COLOUR_NUDGE and clamped to [0, 1]
//   SwapFunction:  the node; then the new operator among the other entries
//                  of `functions` with the same arity; a new colour leaf
//                  draws its colour (drawColor)
//   SwapArguments: the node, among the sub and div nodes
//   Wrap:          the node; the new operator among sin, cos, add, sub,
//                  mul, div; for a binary one the side the node takes
//                  (pick(2): 0 first) and then the other argument, a
//                  subtree grown one below the node's depth
//   Hoist:         the node, among the inner nodes; for a binary one which
//                  argument takes its place (pick(2))
//   CopyNode:      the node to replace, then the node whose copy replaces it
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr_tree.hpp"
#include "genome.hpp"
#include "random.hpp"
#include "seed_view.hpp"

namespace image_util {

// The mutations, in the table's order.
enum class Mutation : std::uint8_t {
    NewSubtree,     // replace a subtree by a new random one grown by a seed's rules
    NudgeColour,    // move a colour constant a little
    SwapFunction,   // swap a node's operator for another of the same arity
    SwapArguments,  // swap the two arguments of a sub or div node
    Wrap,           // make a node the argument of a new node
    Hoist,          // replace a node by one of its arguments
    CopyNode,       // replace a node by a copy of another node of the tree
};

struct MutationWeight {
    Mutation mutation;
    int weight;  // out of BREED_WEIGHT_TOTAL
};

// The one table of mutations. The weights lean towards changes that keep
// most of the parent: a new subtree is the most common, since it is how a
// seed's tree grows and always keeps the rest of the picture; nudging a
// colour gives a close relative with the same shapes; swapping an operator
// changes one node's character. The structural edits (swapping arguments,
// wrapping, hoisting, copying) change the picture more, so each is drawn
// less often. SwapArguments is only offered on sub and div: add's and
// mul's arguments swapped give the same picture.
inline constexpr MutationWeight MUTATION_TABLE[] = {
    {Mutation::NewSubtree, 25},  {Mutation::NudgeColour, 20}, {Mutation::SwapFunction, 15},
    {Mutation::SwapArguments, 10}, {Mutation::Wrap, 10},      {Mutation::Hoist, 10},
    {Mutation::CopyNode, 10},
};
inline constexpr int BREED_WEIGHT_TOTAL = 100;

// How far a nudge moves each colour channel at most: a step that is seen
// (a tenth of the channel's range) but keeps the colour's family.
inline constexpr double COLOUR_NUDGE = 0.1;

// The most nodes a bred tree has. The largest tree a seed can grow is the
// full binary tree of depth DEPTH_MAX, 2047 nodes; twice that leaves room
// for a crossing of two large trees, while no bred picture costs more than
// about twice the costliest seed's to render.
inline constexpr int MAX_BRED_NODES = 2 * 2047;
// The deepest a bred tree goes (the root at depth 0). A seed's tree stops
// at DEPTH_MAX; wrapping and crossing can push nodes deeper, and the
// engine keeps a tile buffer per level of nesting, so the depth is held to
// twice a seed's.
inline constexpr int MAX_BRED_DEPTH = 2 * DEPTH_MAX;
// Attempts at one child before the genome is refused.
inline constexpr int MAX_BREED_ATTEMPTS = 1000;

// The FNV-1a 64-bit hash of `text`'s bytes.
std::uint64_t fnv1a64(std::string_view text);

// The tree of `genome`. Throws std::runtime_error naming the genome when a
// child in it has no lively form within MAX_BREED_ATTEMPTS attempts, and
// std::invalid_argument for a crossing without "~K" (it names no tree).
// Trees are kept by canonical text (the last BRED_TREE_CACHE built, with
// the parent of each), so that rendering a genome again, or its children,
// does not breed its ancestors again. Safe to call from several threads.
std::shared_ptr<const std::vector<Node>> genomeTree(const Genome& genome);
inline constexpr std::size_t BRED_TREE_CACHE = 64;

// Child `k` of the tree `parent`, whose genome's canonical text is
// `parentText` (a plain seed's, a child's, or a bare crossing's, "(A*B)",
// with `secondParent` then B's tree and `parent` A's). The building block of
// genomeTree, for tests.
std::vector<Node> breedChild(const std::vector<Node>& parent, const std::vector<Node>* secondParent,
                             const std::string& parentText, int k);

// The tree a view shows: its seed's, or its genome's when it has one. In
// either case re-seeds `rng` from the view's seed and grows that seed's
// tree, so that `rng` is left as a render of the seed leaves it. Throws as
// genomeTree does, and std::runtime_error for a genome text that does not
// read.
std::vector<Node> viewTree(const SeedView& view, Mt19937& rng);

}  // namespace image_util
