// Genome texts: a short text that names a tree, by a seed and the children
// and crossings bred from it.
//
//     genome := root ("~" K)*
//     root   := SEED | "(" genome "*" genome ")"
//     K      := a whole number from 1 to 9999, no sign, no leading zero
//
// A plain SEED is the tree the seed grows. G~K is child K of genome G: G's
// tree changed by one mutation (breeding.hpp). (A*B)~K is child K of the
// crossing of A with B: A's tree with one subtree replaced by one of B's. A
// crossing is always followed by ~K. Examples: "62.9~3", "62.9~3~11",
// "(62.9~3*31.9435)~2~5".
//
// The canonical text has no spaces and every seed as NumberText prints it
// ("62.90~3" reads as "62.9~3"); children are keyed by the canonical text,
// so two texts that read as the same genome name the same tree. A seed is
// under the one rule of seeds: finite and above 0 (checkSeed).
//
// This is the one reader and the one printer of genome texts; the view
// texts (views/view_texts.hpp) take a genome where they take a seed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace image_util {

// The largest K of "~K".
inline constexpr int MAX_CHILD_INDEX = 9999;
// The most "~K" steps in one genome, counting those inside its crossings.
// Every step costs a mutation and at least one plainness judgement of an
// 800 x 800 picture (a few milliseconds) the first time its tree is built,
// so this bounds the first render of any text to well under a minute.
inline constexpr int MAX_GENOME_STEPS = 5000;
// The deepest nesting of crossings inside crossings. Reading and building
// recurse once per level.
inline constexpr int MAX_GENOME_NESTING = 32;
// The longest genome text read: 5000 steps of "~9999" and a few crossings'
// seeds fit with room to spare.
inline constexpr std::size_t MAX_GENOME_TEXT = 65536;

struct Genome {
    double seed = 0;                              // the root seed, unless a crossing
    std::shared_ptr<const Genome> first, second;  // a crossing (first*second), when both are set
    std::vector<int> steps;                       // the children taken, in order: "~K" each

    bool isCrossing() const { return first != nullptr; }
    // True for a plain seed: no crossing, no steps.
    bool isPlainSeed() const { return !isCrossing() && steps.empty(); }
};

// The one rule for seeds: finite and above 0 (its bits key the generator;
// every seed the program draws is one). Throws std::runtime_error naming
// `what`, the value and the reason.
void checkSeed(double seed, const std::string& what);

// Reads a genome text (see above), nothing around it. Throws
// std::runtime_error naming the text (as shownText shows it), the place
// and the reason. With `bareCrossing`, a crossing without "~K" ("(A*B)")
// is also read: the parent whose children are the crossings of A and B.
Genome parseGenome(std::string_view text, bool bareCrossing = false);

// The canonical text of a genome. Never fails.
std::string genomeText(const Genome& genome);

// The leftmost seed of a genome: the root seed of a plain genome, the
// first parent's of a crossing.
double rootSeed(const Genome& genome);

// Child K of `parent`: the parent with "~K" added. Throws
// std::invalid_argument for a K outside 1 to MAX_CHILD_INDEX.
Genome childGenome(const Genome& parent, int k);

}  // namespace image_util
