/*
 * Builds the tree a genome names by replaying its breeding steps, each a random edit driven by a
 * generator seeded from text. genomeTree starts from a seed's tree, a crossing or the longest
 * cached ancestor, and calls breedChild for each remaining step. breedChild tries mutate or cross
 * until a result passes its size, depth, sameness and plainness checks. Trees are flat vectors in
 * pre-order, so a subtree is a contiguous range and edits are splices. Edits can leave stale
 * depths, which fixDepths rewrites before a child is accepted. Bred trees are shared through one
 * mutex-guarded cache.
 */
#include "breeding.hpp"

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "new_seeds.hpp"

namespace image_util {

namespace {

// drawMutation draws below this total and walks the table by weight, so a wrong sum would skew the
// odds or run off the end.
static_assert(
    [] {
        int total = 0;
        for (const MutationWeight& m : MUTATION_TABLE) total += m.weight;
        return total == BREED_WEIGHT_TOTAL;
    }(),
    "the mutation weights must add up to BREED_WEIGHT_TOTAL");

using Tree = std::vector<Node>;

// With fewer than two choices no number is drawn, so the generator does not advance; changing that
// would shift every later draw. It also gives 0 for n = 0, so callers rule out empty lists first.
std::uint32_t pick(Mt19937& rng, std::size_t n) {
    return n < 2 ? 0 : rng.indexBelow(static_cast<std::uint32_t>(n));
}

int arity(const Node& node) { return info(node.op).arity; }

// One past the last node of the subtree rooted at `at`.
std::size_t subtreeEnd(const Tree& tree, std::size_t at) {
    // Counts the nodes still expected: each node fills one place and opens as many as it has
    // arguments. For Add, leaf, Sin, leaf the count runs 1, 2, 1, 1, 0, and the result is four
    // past the start.
    std::size_t open = 1;
    while (open > 0) {
        open += static_cast<std::size_t>(arity(tree[at]));
        --open;
        ++at;
    }
    return at;
}

// `tree` with the subtree at `at` replaced by `replacement`.
Tree replaced(const Tree& tree, std::size_t at, const Node* from, const Node* to) {
    // Builds a new vector and leaves `tree` alone, so the range may point into `tree` itself, as
    // Hoist and CopyNode do.
    Tree out(tree.begin(), tree.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), from, to);
    out.insert(out.end(), tree.begin() + static_cast<std::ptrdiff_t>(subtreeEnd(tree, at)), tree.end());
    return out;
}
Tree replaced(const Tree& tree, std::size_t at, const Tree& replacement) {
    return replaced(tree, at, replacement.data(), replacement.data() + replacement.size());
}

// Sets every node's depth from its place; returns the deepest, or -1 when
// the tree is deeper than MAX_BRED_DEPTH.
int fixDepths(Tree& tree) {
    // Its size is the current depth, because finished levels are popped at once. Add, leaf, Sin,
    // leaf get depths 0, 1, 1, 2. On -1 the earlier nodes are already rewritten, so the caller
    // must drop the tree.
    std::vector<int> open;  // arguments still to come, per level
    int deepest = 0;
    for (Node& node : tree) {
        const int depth = static_cast<int>(open.size());
        if (depth > MAX_BRED_DEPTH) return -1;
        node.depth = static_cast<std::uint8_t>(depth);
        deepest = std::max(deepest, depth);
        if (!open.empty()) --open.back();
        if (arity(node) > 0) open.push_back(arity(node));
        while (!open.empty() && open.back() == 0) open.pop_back();
    }
    return deepest;
}

// Equal operations in pre-order imply equal shape, so depths are not compared. Colours are
// compared by their bytes, and only on colour constants, where the field has meaning.
bool sameTree(const Tree& a, const Tree& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].op != b[i].op) return false;
        if (a[i].op == Op::RandColor && std::memcmp(a[i].color.data(), b[i].color.data(), sizeof a[i].color) != 0)
            return false;
    }
    return true;
}

template <class Keep>
std::vector<std::size_t> nodesWhere(const Tree& tree, Keep keep) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (keep(tree[i])) out.push_back(i);
    return out;
}

Mutation drawMutation(Mt19937& rng) {
    // With weights 3 and 2, a draw of 3 fails the first entry, becomes 0 and picks the second.
    // Reordering the table therefore changes which mutation a given draw yields.
    std::uint32_t r = rng.indexBelow(BREED_WEIGHT_TOTAL);
    for (const MutationWeight& m : MUTATION_TABLE) {
        if (r < static_cast<std::uint32_t>(m.weight)) return m.mutation;
        r -= static_cast<std::uint32_t>(m.weight);
    }
    return MUTATION_TABLE[0].mutation;  // not reached: the weights add up to the total
}

// One mutation of `tree` drawn from `rng`; none when it does not apply.
std::optional<Tree> mutate(const Tree& tree, Mt19937& rng) {
    switch (drawMutation(rng)) {
        case Mutation::NewSubtree: {
            const std::size_t at = pick(rng, tree.size());
            Tree grown;
            // Growth starts at the replaced node's depth, not at 0, so the generator sees where in
            // the tree the subtree will sit.
            growSubtree(rng, tree[at].depth, grown);
            return replaced(tree, at, grown);
        }
        case Mutation::NudgeColour: {
            const auto colours = nodesWhere(tree, [](const Node& n) { return n.op == Op::RandColor; });
            if (colours.empty()) return std::nullopt;
            Tree out = tree;
            Node& node = out[colours[pick(rng, colours.size())]];
            for (double& channel : node.color)
                channel = std::clamp(channel + (2 * rng.uniform() - 1) * COLOUR_NUDGE, 0.0, 1.0);
            return out;
        }
        case Mutation::SwapFunction: {
            Tree out = tree;
            Node& node = out[pick(rng, tree.size())];
            std::vector<Op> others;
            // Only functions of the same arity qualify, so the arguments that follow the node
            // still fit it.
            for (const OpInfo& entry : functions)
                if (entry.arity == arity(node) && entry.op != node.op) others.push_back(entry.op);
            node.op = others[pick(rng, others.size())];
            // A new colour constant needs a colour of its own; other nodes have theirs zeroed.
            node.color = node.op == Op::RandColor ? drawColor(rng) : std::array<double, 3>{};
            return out;
        }
        case Mutation::SwapArguments: {
            const auto asymmetric =
                nodesWhere(tree, [](const Node& n) { return n.op == Op::Sub || n.op == Op::SafeDivide; });
            if (asymmetric.empty()) return std::nullopt;
            const std::size_t at = asymmetric[pick(rng, asymmetric.size())];
            // The first argument is [a, b) and the second [b, end). For Sub, P, Sin, Q at 0, with
            // P and Q leaves, a = 1, b = 2 and end = 4, and Sin, Q, P is written back from 1. The
            // length stays the same, so nothing after `end` moves.
            const std::size_t a = at + 1, b = subtreeEnd(tree, a), end = subtreeEnd(tree, b);
            Tree swapped(tree.begin() + static_cast<std::ptrdiff_t>(b), tree.begin() + static_cast<std::ptrdiff_t>(end));
            swapped.insert(swapped.end(), tree.begin() + static_cast<std::ptrdiff_t>(a),
                           tree.begin() + static_cast<std::ptrdiff_t>(b));
            Tree out = tree;
            std::copy(swapped.begin(), swapped.end(), out.begin() + static_cast<std::ptrdiff_t>(a));
            return out;
        }
        case Mutation::Wrap: {
            const std::size_t at = pick(rng, tree.size());
            const Tree node(tree.begin() + static_cast<std::ptrdiff_t>(at),
                            tree.begin() + static_cast<std::ptrdiff_t>(subtreeEnd(tree, at)));
            constexpr Op WRAPPERS[] = {Op::Sin, Op::Cos, Op::Add, Op::Sub, Op::Mul, Op::SafeDivide};
            const Op op = WRAPPERS[pick(rng, std::size(WRAPPERS))];
            Tree wrapped{Node{op, tree[at].depth, {}}};
            if (info(op).arity == 1) {
                wrapped.insert(wrapped.end(), node.begin(), node.end());
            } else {
                // The old subtree may become either argument. This draw comes before the other
                // argument is grown, and that order is part of the result.
                const bool first = pick(rng, 2) == 0;
                Tree other;
                growSubtree(rng, tree[at].depth + 1, other);
                wrapped.insert(wrapped.end(), first ? node.begin() : other.begin(), first ? node.end() : other.end());
                wrapped.insert(wrapped.end(), first ? other.begin() : node.begin(), first ? other.end() : node.end());
            }
            return replaced(tree, at, wrapped);
        }
        case Mutation::Hoist: {
            const auto inner = nodesWhere(tree, [](const Node& n) { return arity(n) > 0; });
            if (inner.empty()) return std::nullopt;
            const std::size_t at = inner[pick(rng, inner.size())];
            std::size_t argument = at + 1;
            // A node with one argument skips the draw. For two, a 1 steps over the first argument
            // to the second.
            if (arity(tree[at]) == 2 && pick(rng, 2) == 1) argument = subtreeEnd(tree, argument);
            return replaced(tree, at, tree.data() + argument, tree.data() + subtreeEnd(tree, argument));
        }
        case Mutation::CopyNode: {
            const std::size_t at = pick(rng, tree.size());
            const std::size_t from = pick(rng, tree.size());
            // `from` may lie above, below or at `at`. When both are the same node the tree is
            // unchanged, and breedChild rejects it.
            return replaced(tree, at, tree.data() + from, tree.data() + subtreeEnd(tree, from));
        }
    }
    return std::nullopt;
}

// A crossing's attempt: A's tree with a node's subtree replaced by a copy
// of one of B's.
Tree cross(const Tree& a, const Tree& b, Mt19937& rng) {
    const std::size_t at = pick(rng, a.size());
    const std::size_t from = pick(rng, b.size());
    return replaced(a, at, b.data() + from, b.data() + subtreeEnd(b, from));
}

// The most recently built trees, by canonical text.
class TreeCache {
public:
    std::shared_ptr<const Tree> find(const std::string& text) {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(text);
        if (it == index_.end()) return nullptr;
        // Splicing relinks the entry without invalidating its iterator, so index_ stays correct.
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    void put(const std::string& text, std::shared_ptr<const Tree> tree) {
        std::lock_guard lock(mutex_);
        // Genomes are built outside the lock, so two threads can finish the same one; the first
        // tree stays and is only marked as recent.
        if (const auto it = index_.find(text); it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        order_.emplace_front(text, std::move(tree));
        index_[text] = order_.begin();
        while (order_.size() > BRED_TREE_CACHE) {
            // The index entry goes first, since its key is read from the list entry that is then
            // destroyed. Callers still holding the evicted tree keep it alive through their shared
            // pointer.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

private:
    std::mutex mutex_;
    std::list<std::pair<std::string, std::shared_ptr<const Tree>>> order_;  // most recent first
    std::unordered_map<std::string, decltype(order_)::iterator> index_;
};

TreeCache& cache() {
    static TreeCache instance;
    return instance;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte above 0x7F would sign-extend where char is signed and change
        // the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::vector<Node> breedChild(const std::vector<Node>& parent, const std::vector<Node>* secondParent,
                             const std::string& parentText, int k) {
    const std::string childText = parentText + "~" + std::to_string(k);
    Mt19937 rng;
    for (int attempt = 0; attempt < MAX_BREED_ATTEMPTS; ++attempt) {
        // Each attempt has its own key, such as "T~3/0" then "T~3/1" for parent text T and k = 3,
        // so it does not depend on how many draws the last one used.
        rng.seedFromKey(fnv1a64(childText + "/" + std::to_string(attempt)));
        std::optional<Tree> child;
        if (secondParent)
            child = cross(parent, *secondParent, rng);
        else
            child = mutate(parent, rng);
        // The order matters: the optional is tested before it is read, and fixDepths corrects the
        // depths before the plainness check and the return.
        if (!child || child->size() > static_cast<std::size_t>(MAX_BRED_NODES) || fixDepths(*child) < 0) continue;
        if (sameTree(*child, parent) || (secondParent && sameTree(*child, *secondParent))) continue;
        if (isPlainTree(*child)) continue;
        return std::move(*child);
    }
    throw std::runtime_error("genome " + childText + " is refused: none of " + std::to_string(MAX_BREED_ATTEMPTS) +
                             " attempts at it gave a picture lively enough for New Image");
}

std::shared_ptr<const std::vector<Node>> genomeTree(const Genome& genome) {
    const std::string text = genomeText(genome);
    if (auto found = cache().find(text)) return found;
    // A plain seed's tree is grown on each call and not stored in the cache.
    if (genome.isPlainSeed()) {
        Mt19937 rng;
        return std::make_shared<const Tree>(growTree(genome.seed, rng));
    }
    const std::size_t n = genome.steps.size();
    if (n == 0) throw std::invalid_argument("the crossing " + text + " names no tree: a crossing needs \"~K\"");
    // The canonical text of the genome with its first j steps is text's
    // first ends[j] characters.
    std::vector<std::size_t> ends(n + 1);
    // Works back from the end, taking off the digits and the "~" of each step. For "T~12~3" the
    // ends are 6, 4 and 1, so prefix(1) is "T~12".
    ends[n] = text.size();
    for (std::size_t j = n; j > 0; --j) ends[j - 1] = ends[j] - 1 - std::to_string(genome.steps[j - 1]).size();
    const auto prefix = [&](std::size_t j) { return text.substr(0, ends[j]); };

    // The longest bred prefix already built, if any.
    std::shared_ptr<const Tree> tree;
    std::size_t done = 0;
    // The full text was already looked up, so the search starts one step shorter. It stops at 1
    // because prefix(0) is not a bred tree; with n = 1 it does not run.
    for (std::size_t j = n - 1; j >= 1; --j)
        if ((tree = cache().find(prefix(j)))) {
            done = j;
            break;
        }
    if (!tree) {
        if (genome.isCrossing()) {
            const auto a = genomeTree(*genome.first);
            const auto b = genomeTree(*genome.second);
            tree = std::make_shared<const Tree>(breedChild(*a, b.get(), prefix(0), genome.steps[0]));
            // Breeding the two parents uses up the first step; later steps mutate a single parent.
            done = 1;
        } else {
            Mt19937 rng;
            tree = std::make_shared<const Tree>(growTree(genome.seed, rng));
            done = 0;
        }
    }
    for (std::size_t j = done; j < n; ++j) {
        // Here `tree` belongs to prefix(j). Earlier ancestors are not stored, which leaves room in
        // the cache, and j > 0 keeps out a seed's own tree.
        if (j + 1 == n && j > 0) cache().put(prefix(j), tree);  // the parent: its other children come next
        tree = std::make_shared<const Tree>(breedChild(*tree, nullptr, prefix(j), genome.steps[j]));
    }
    cache().put(text, tree);
    return tree;
}

std::vector<Node> viewTree(const SeedView& view, Mt19937& rng) {
    // Grown even when a genome replaces it, so the caller's `rng` ends in the same state either
    // way.
    std::vector<Node> seedTree = growTree(view.seed, rng);
    if (view.genome.empty()) return seedTree;
    // Returns a copy, because the cached tree is shared and must not change.
    return *genomeTree(parseGenome(view.genome));
}

}  // namespace image_util
