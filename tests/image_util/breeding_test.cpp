// Genome texts and the trees they name: children and crossings bred as
// pure functions of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "breeding.hpp"
#include "engine.hpp"
#include "expr_tree.hpp"
#include "genome.hpp"
#include "new_seeds.hpp"
#include "number_text.hpp"
#include "random.hpp"

using namespace image_util;

namespace {

std::string treeOf(const std::string& genome) { return printTree(*genomeTree(parseGenome(genome)), "%.17g"); }

// The depth of a pre-order tree, counted from the arities alone.
int depthOf(const std::vector<Node>& tree) {
    std::vector<int> open;
    int deepest = 0;
    for (const Node& node : tree) {
        deepest = std::max(deepest, static_cast<int>(open.size()));
        if (!open.empty()) --open.back();
        if (info(node.op).arity > 0) open.push_back(info(node.op).arity);
        while (!open.empty() && open.back() == 0) open.pop_back();
    }
    return deepest;
}

// Parents whose children are tested, as text: seeds whose first attempts
// at some children are too plain (46.7762, 60.0988) or the parent again
// (31.9435~5, 9.3919~1), a rich seed, a child and a crossing.
const char* const PARENTS[] = {"62.9", "46.7762", "60.0988", "31.9435", "9.3919", "62.9~3", "(62.9*31.9435)"};
// The same without 60.0988, a seed New Image passes over: its tree has six
// nodes, and so few different mutations that two children can meet
// (60.0988~3 and 60.0988~8 both turn its colour into x).
const char* const SHOWN_PARENTS[] = {"62.9", "46.7762", "31.9435", "9.3919", "62.9~3", "(62.9*31.9435)"};
constexpr int CHILDREN = 8;

}  // namespace

TEST(Genome, AcceptedTextsAndTheirCanonicalForm) {
    const struct {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"62.9", "62.9"},
        {"62.90", "62.9"},
        {"3", "3.0"},
        {"1e-05", "1e-05"},
        {"0.00001", "1e-05"},
        {"+62.9~3", "62.9~3"},
        {"62.9~3~11", "62.9~3~11"},
        {"62.9~1", "62.9~1"},
        {"62.9~9999", "62.9~9999"},
        {"62.9~10", "62.9~10"},
        {"(62.9*31.9435)~2", "(62.9*31.9435)~2"},
        {"(62.90~3*31.9435)~2~5", "(62.9~3*31.9435)~2~5"},
        {"((1*2)~1*(3*4.5)~2)~3", "((1.0*2.0)~1*(3.0*4.5)~2)~3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Genome g = parseGenome(c.text);
        EXPECT_EQ(genomeText(g), c.canonical);
        EXPECT_EQ(genomeText(parseGenome(genomeText(g))), c.canonical);
    }
    EXPECT_EQ(rootSeed(parseGenome("(62.9~3*31.9435)~2")), 62.9);
    EXPECT_TRUE(parseGenome("62.9").isPlainSeed());
    EXPECT_FALSE(parseGenome("62.9~1").isPlainSeed());
    // A bare crossing is only a parent, for --children.
    EXPECT_EQ(genomeText(parseGenome("(62.9*31.9435)", true)), "(62.9*31.9435)");
    EXPECT_EQ(genomeText(childGenome(parseGenome("(62.9*31.9435)", true), 4)), "(62.9*31.9435)~4");
}

TEST(Genome, RefusedTextsAndTheirReason) {
    const struct {
        std::string text;
        const char* reason;
    } cases[] = {
        {"", "is empty"},
        {"~3", "expected a seed"},
        {"62.9~", "expected a child number"},
        {"62.9~0", "starts with 0"},
        {"62.9~03", "starts with 0"},
        {"62.9~10000", "is above 9999"},
        {"62.9~+3", "expected a child number"},
        {"62.9~-3", "expected a child number"},
        {"62.9~3.5", "unexpected text after the genome"},
        {"62.9 ~3", "has characters after the number"},
        {"62.9~ 3", "found a space"},
        {"0~1", "is not above 0"},
        {"-1~1", "is not above 0"},
        {"inf~1", "is not finite"},
        {"nan", "is not a number"},
        {"(62.9*31.9435)", "must be followed by \"~K\""},
        {"(62.9*31.9435)3", "must be followed by \"~K\""},
        {"(62.9~31.9435)~1", "expected \"*\""},
        {"(62.9*31.9435~1", "expected \")\""},
        {"(62.9*)~1", "expected a seed"},
        {"62.9)~1", "unexpected text after the genome"},
        {"62.9*3", "unexpected text after the genome"},
        {"((62.9*1)*2)~1", "must be followed by \"~K\""},
        {std::string(40, '(') + "1", "nested more than 32"},
        {"1" + std::string(70000, '~'), "characters long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        try {
            parseGenome(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // Steps are counted across crossings.
    std::string many = "1";
    for (int i = 0; i < MAX_GENOME_STEPS; ++i) many += "~1";
    EXPECT_NO_THROW(parseGenome(many));
    EXPECT_THROW(parseGenome("(" + many + "*2)~1"), std::runtime_error);
}

// The key of every child: FNV-1a 64 of the key text, with its published
// test vectors.
TEST(Breeding, KeyHashIsFnv1a64) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

// A plain seed's genome is the seed's tree, unchanged; a view with a genome
// shows the genome's tree and leaves the generator as its seed does.
TEST(Breeding, PlainSeedIsTheSeedsTree) {
    Mt19937 rng;
    EXPECT_EQ(treeOf("62.9"), printTree(growTree(62.9, rng)));
    Mt19937 seedOnly, bred;
    growTree(62.9, seedOnly);
    const std::vector<Node> tree = viewTree(SeedView(62.9, FULL_WINDOW, "62.9~3"), bred);
    EXPECT_EQ(printTree(tree), treeOf("62.9~3"));
    EXPECT_NE(printTree(tree), printTree(growTree(62.9, rng)));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(bred.next32(), seedOnly.next32());
}

// Every child of each parent is lively: its picture is one New Image would
// show.
TEST(Breeding, EveryChildIsLively) {
    for (const char* parent : PARENTS) {
        const Genome p = parseGenome(parent, true);
        for (int k = 1; k <= CHILDREN; ++k) {
            const Genome child = childGenome(p, k);
            SCOPED_TRACE(genomeText(child));
            EXPECT_FALSE(isPlainTree(*genomeTree(child)));
            EXPECT_NE(printTree(*genomeTree(child)), printTree(*genomeTree(p.isCrossing() ? *p.first : p)));
        }
    }
}

// Children differ from their parent (and a crossing from both parents) and
// from each other. Every child differs from its parent, plain parent or not.
TEST(Breeding, ChildrenDifferFromTheirParentAndEachOther) {
    for (const char* parent : SHOWN_PARENTS) {
        SCOPED_TRACE(parent);
        const Genome p = parseGenome(parent, true);
        std::set<std::string> seen;
        if (p.isCrossing()) {
            seen.insert(printTree(*genomeTree(*p.first)));
            seen.insert(printTree(*genomeTree(*p.second)));
        } else {
            seen.insert(printTree(*genomeTree(p)));
            ASSERT_FALSE(isPlainTree(*genomeTree(p)));
        }
        const std::size_t parents = seen.size();
        for (int k = 1; k <= CHILDREN; ++k) seen.insert(printTree(*genomeTree(childGenome(p, k))));
        EXPECT_EQ(seen.size(), parents + CHILDREN);
    }
}

// A child is a function of its text alone: built again after the trees
// kept are long replaced, and after the shared generator has been used, it
// is the same tree and the same picture.
TEST(Breeding, ChildrenArePureFunctionsOfTheirText) {
    const char* const texts[] = {"62.9~3~11", "(62.9*31.9435)~2", "46.7762~4"};
    std::vector<std::string> trees;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const char* text : texts) {
        trees.push_back(treeOf(text));
        Mt19937 rng;
        pictures.push_back(engineRender(SeedView(62.9, FULL_WINDOW, text), 64, 64, rng).rgb);
    }
    // Push them out of the trees kept, and stir the shared generator.
    for (int k = 1; k <= static_cast<int>(BRED_TREE_CACHE) + 8; ++k) genomeTree(parseGenome("31.9435~" + std::to_string(k)));
    drawNewSeed(sharedGenerator());
    engineRender(12.5, 16, 16, FULL_WINDOW, sharedGenerator());
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(treeOf(texts[i]), trees[i]);
        Mt19937 rng;
        EXPECT_EQ(engineRender(SeedView(62.9, FULL_WINDOW, texts[i]), 64, 64, rng).rgb, pictures[i]);
    }
}

// A parent at the limits: exactly MAX_BRED_NODES nodes, leaves at
// MAX_BRED_DEPTH. Its children stay within both, the attempts that would
// pass them being drawn again.
TEST(Breeding, ChildrenOfATreeAtTheLimitsStayWithinThem) {
    // sin of a balanced sum of the trees of the seeds New Image draws after
    // 0.0001 (a lively picture), padded with sin around leaves.
    std::vector<std::vector<Node>> parts;
    std::size_t total = 1;
    Mt19937 draw;
    growTree(0.0001, draw);
    while (true) {
        Mt19937 rng;
        std::vector<Node> t = growTree(drawNewSeed(draw), rng);
        if (total + t.size() + 1 > 3000) break;
        total += t.size() + 1;
        parts.push_back(std::move(t));
        draw.seedFromDouble(static_cast<double>(parts.size()) + 0.5);
    }
    ASSERT_GE(parts.size(), 8u);
    std::vector<Node> parent{{Op::Sin, 0, {}}};
    const auto sum = [&](auto&& self, std::size_t from, std::size_t to) -> void {
        if (to - from == 1) {
            parent.insert(parent.end(), parts[from].begin(), parts[from].end());
            return;
        }
        parent.push_back({Op::Add, 0, {}});
        self(self, from, from + (to - from) / 2);
        self(self, from + (to - from) / 2, to);
    };
    sum(sum, 0, parts.size());
    // Pad: a sin above leaves, until the tree has MAX_BRED_NODES nodes.
    while (parent.size() < static_cast<std::size_t>(MAX_BRED_NODES)) {
        bool padded = false;
        for (std::size_t i = 0; i < parent.size() && parent.size() < static_cast<std::size_t>(MAX_BRED_NODES); ++i) {
            if (info(parent[i].op).arity != 0) continue;
            std::vector<Node> withSin(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(i));
            withSin.push_back({Op::Sin, 0, {}});
            withSin.insert(withSin.end(), parent.begin() + static_cast<std::ptrdiff_t>(i), parent.end());
            if (depthOf(withSin) > MAX_BRED_DEPTH) continue;
            parent = std::move(withSin);  // the leaf, now at i + 1, is padded again next
            padded = true;
        }
        ASSERT_TRUE(padded) << "no leaf left to pad at " << parent.size() << " nodes";
    }
    // Set the depths the engine and the mutations read.
    std::vector<int> open;
    for (Node& node : parent) {
        node.depth = static_cast<std::uint8_t>(open.size());
        if (!open.empty()) --open.back();
        if (info(node.op).arity > 0) open.push_back(info(node.op).arity);
        while (!open.empty() && open.back() == 0) open.pop_back();
    }
    ASSERT_EQ(parent.size(), static_cast<std::size_t>(MAX_BRED_NODES));
    ASSERT_EQ(depthOf(parent), MAX_BRED_DEPTH);
    ASSERT_FALSE(isPlainTree(parent));
    for (int k = 1; k <= 24; ++k) {
        SCOPED_TRACE(k);
        const std::vector<Node> child = breedChild(parent, nullptr, "limits", k);
        EXPECT_LE(child.size(), static_cast<std::size_t>(MAX_BRED_NODES));
        EXPECT_LE(depthOf(child), MAX_BRED_DEPTH);
    }
}

// A thousand generations: each tree within the limits, and the chain built
// again from its text (after the trees kept are replaced) is the same.
TEST(Breeding, DeepChainStaysWithinTheLimits) {
    Genome g = parseGenome("62.9");
    std::vector<std::string> checkpoints;
    for (int step = 1; step <= 1000; ++step) {
        g = childGenome(g, step % 97 + 1);
        const auto tree = genomeTree(g);
        ASSERT_LE(tree->size(), static_cast<std::size_t>(MAX_BRED_NODES)) << genomeText(g);
        ASSERT_LE(depthOf(*tree), MAX_BRED_DEPTH) << genomeText(g);
        if (step % 250 == 0) checkpoints.push_back(printTree(*tree));
    }
    for (int k = 1; k <= static_cast<int>(BRED_TREE_CACHE) + 1; ++k) genomeTree(parseGenome("62.9~" + std::to_string(k)));
    EXPECT_EQ(printTree(*genomeTree(g)), checkpoints.back());
}

// The trees of a few genomes, pinned: a genome names the same tree in every
// later version. (Their pictures are pinned in tests/data/output_manifest.txt.)
TEST(Breeding, PinnedTrees) {
    const struct {
        const char* genome;
        const char* tree;  // colours to three places
    } cases[] = {
        {"62.9~1",
         "mul(cos(x),mul(sub(mul(cos(mul(x,mul(sin(c(0.304,0.148,0.766)),x))),sin(c(0.271,0.646,0.476))),mul(cos(mul(sin(cos(add(add(c(0.980,0.368,0.531),c(0.520,0.254,0.091)),sin(y)))),c(0.473,0.772,0.993))),c(0.361,0.230,0.256))),sub(sub(cos(c(0.021,0.001,0.834)),div(cos(mul(c(0.997,0.193,0.940),y)),x)),x)))"},
        {"62.9~3~11",
         "mul(cos(x),mul(sub(mul(cos(mul(x,mul(sin(c(0.304,0.148,0.766)),x))),sin(c(0.271,0.646,0.476))),mul(cos(mul(sin(cos(sub(c(0.159,0.628,0.783),div(y,c(0.654,0.614,0.367))))),c(0.473,0.772,0.993))),c(0.344,0.162,0.204))),sub(sub(cos(c(0.021,0.001,0.834)),div(cos(y),x)),x)))"},
        {"31.9435~5",
         "sin(sin(div(mul(sub(sin(add(sin(x),y)),c(0.158,0.040,0.263)),sin(mul(mul(mul(y,sub(cos(y),x)),x),mul(add(y,y),mul(cos(x),div(y,add(x,mul(y,x)))))))),x)))"},
        {"0.0001~2~2~7",
         "mul(sub(x,add(sub(cos(sub(x,x)),sin(add(y,div(sin(sin(x)),c(0.831,0.092,0.723))))),add(div(div(y,add(c(0.426,0.877,0.412),y)),add(cos(cos(c(0.749,0.567,0.730))),add(add(div(x,c(0.261,0.394,0.418)),div(mul(c(0.446,0.247,0.331),c(0.224,0.975,0.900)),div(c(0.422,0.402,0.642),y))),y))),y))),sub(div(cos(y),c(0.353,0.370,0.989)),add(x,sin(sin(x)))))"},
        {"(62.9*31.9435)~2",
         "mul(cos(x),mul(sub(mul(cos(mul(x,mul(sin(c(0.304,0.148,0.766)),x))),sin(c(0.271,0.646,0.476))),mul(cos(mul(sin(cos(sub(x,div(y,c(0.654,0.614,0.367))))),c(0.473,0.772,0.993))),c(0.361,0.230,0.256))),sub(sub(cos(c(0.021,0.001,0.834)),div(cos(mul(c(0.997,0.193,0.940),y)),x)),x)))"},
        {"(62.9~3*48.5797)~1~4",
         "mul(cos(x),mul(sub(mul(add(y,x),sin(c(0.271,0.646,0.476))),mul(cos(mul(sin(cos(sub(c(0.159,0.628,0.783),add(y,c(0.654,0.614,0.367))))),c(0.473,0.772,0.993))),c(0.361,0.230,0.256))),sub(sub(cos(c(0.021,0.001,0.834)),div(cos(y),x)),x)))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.genome);
        EXPECT_EQ(printTree(*genomeTree(parseGenome(c.genome)), "%.3f"), c.tree);
    }
}

TEST(Breeding, CrossingWithoutAStepNamesNoTree) {
    EXPECT_THROW(genomeTree(parseGenome("(62.9*31.9435)", true)), std::invalid_argument);
}
