// The same bits at every instruction set level: SLEEF's sine and cosine at
// each vector width against its scalar build, whole pictures at each level
// and thread count, and the choice of level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "array_trig.hpp"
#include "breeding.hpp"
#include "engine.hpp"
#include "engine_kernels.hpp"
#include "expr_tree.hpp"
#include "genome.hpp"
#include "isa.hpp"
#include "render.hpp"
#include "subdivide.hpp"

using namespace image_util;

namespace {

// The levels this processor runs, narrowest first.
std::vector<Isa> runnableLevels() {
    std::vector<Isa> levels;
    for (Isa isa : ALL_ISAS)
        if (isa <= widestIsa()) levels.push_back(isa);
    return levels;
}

std::uint64_t bitsOf(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Arguments a lane can hold, by the reduction path SLEEF takes for them.
struct Corpus {
    std::vector<double> probes;   // every kind of argument
    std::vector<double> fillers;  // one or two of each path, and the ones outside SLEEF's range
};

Corpus trigCorpus() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    Corpus c;
    // Magnitudes 1e-3 ... 1e299, both signs, a few mantissas per decade.
    for (int e = -3; e <= 299; ++e)
        for (double m : {1.0, 1.2345678901234567, 7.654321})
            for (double sign : {1.0, -1.0}) c.probes.push_back(sign * m * std::pow(10.0, e));
    // Near multiples of pi/2, where reduction loses the most, small to huge.
    for (double k : {1.0, 2.0, 3.0, 7.0, 100.0, 12345.0, 1e6 + 1, 3e9 + 7, 6e13, 1e15 + 3, 1e20})
        for (double x = k * (std::numbers::pi / 2), i = 0; i < 3; ++i, x = std::nextafter(x, inf)) {
            c.probes.push_back(x);
            c.probes.push_back(-std::nextafter(x, 0.0));
        }
    // Either side of SLEEF's thresholds and of its range.
    for (double edge : {SLEEF_MEDIUM_REDUCTION, SLEEF_SLOW_REDUCTION, SLEEF_TRIG_RANGE})
        for (double x : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, inf)}) c.probes.push_back(x);
    // Arguments found to come out one bit off in a vector with a lane that
    // needs a later reduction path.
    for (double x : {3.1415926535897936, 678714.12603554537, 0.0033, 0.2, 0.564, 123456789.123, 3.3e12})
        c.probes.push_back(x);
    // Not finite, huge, tiny.
    for (double x : {inf, -inf, nan, -nan, 1e300, -2e305, 1.7976931348623157e308, 0.0, -0.0, 5e-324, 1e-310})
        c.probes.push_back(x);
    c.fillers = {0.5,  -3.0,   14.99, SLEEF_MEDIUM_REDUCTION, 20.0,  7e5, 5e13, SLEEF_SLOW_REDUCTION,
                 3e17, -1e200, 1e299, 1e300,                  inf,   nan};
    return c;
}

// Every probe at every lane position of an eight-lane block whose other
// lanes hold one filler, for every filler.
std::vector<double> mixedVectors(const Corpus& c) {
    std::vector<double> v;
    for (double probe : c.probes)
        for (double filler : c.fillers)
            for (int at = 0; at < 8; ++at)
                for (int lane = 0; lane < 8; ++lane) v.push_back(lane == at ? probe : filler);
    return v;
}

void expectSameBits(const std::vector<double>& in, const std::vector<double>& expected, const std::vector<double>& actual,
                    std::size_t offset, const char* what) {
    int reported = 0;
    for (std::size_t i = 0; i < actual.size() && reported < 10; ++i) {
        const double e = expected[offset + i], a = actual[i];
        const bool same = std::isnan(e) ? std::isnan(a) : bitsOf(e) == bitsOf(a);
        if (!same) {
            ++reported;
            ADD_FAILURE() << what << "(" << in[offset + i] << ") at element " << offset + i << ": "
                          << std::hexfloat << a << ", alone " << e;
        }
    }
}

}  // namespace

TEST(TrigLevels, EveryWidthGivesTheScalarBuildsBits) {
    const std::vector<double> in = mixedVectors(trigCorpus());
    const ArrayTrig& scalar = vectorTrig(Isa::Baseline);
    std::vector<double> sinAlone(in.size()), cosAlone(in.size());
    scalar.sin(in.data(), sinAlone.data(), in.size());
    scalar.cos(in.data(), cosAlone.data(), in.size());
    for (Isa isa : runnableLevels()) {
        SCOPED_TRACE(std::string(isaName(isa)) + ": " + vectorTrig(isa).name);
        // Starting part-way into the blocks moves every block across the
        // vectors' boundaries and leaves a partial last vector.
        for (std::size_t offset : {0, 1, 3, 4, 7}) {
            SCOPED_TRACE("from element " + std::to_string(offset));
            const std::size_t n = in.size() - offset - offset / 2;
            std::vector<double> s(n), c(in.begin() + static_cast<long>(offset), in.begin() + static_cast<long>(offset + n));
            vectorTrig(isa).sin(in.data() + offset, s.data(), n);
            vectorTrig(isa).cos(c.data(), c.data(), n);  // in place
            expectSameBits(in, sinAlone, s, offset, "sin");
            expectSameBits(in, cosAlone, c, offset, "cos");
        }
    }
}

TEST(TrigLevels, OutOfSleefsRangeIsTheCLibrarys) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> in = {1e300, -2e305, 1.7e308, inf, -inf, std::nextafter(SLEEF_TRIG_RANGE, inf)};
    for (Isa isa : runnableLevels()) {
        std::vector<double> s(in.size()), c(in.size());
        vectorTrig(isa).sin(in.data(), s.data(), in.size());
        vectorTrig(isa).cos(in.data(), c.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            SCOPED_TRACE(std::string(isaName(isa)) + ", x = " + std::to_string(in[i]));
            EXPECT_EQ(std::isnan(s[i]), std::isnan(std::sin(in[i])));
            if (!std::isnan(s[i])) {
                EXPECT_EQ(s[i], std::sin(in[i]));
                EXPECT_EQ(c[i], std::cos(in[i]));
            }
        }
    }
}

TEST(EngineLevels, SameBytesAtEveryLevelAndThreadCount) {
    // The seeds New Image draws from 0.0001 on, over the full window and
    // deep zooms; widths that leave partial vectors and tiles.
    std::vector<double> seeds{0.0001};
    Mt19937 draws;
    while (seeds.size() < 12) {
        growTree(seeds.back(), draws);
        seeds.push_back(drawNewSeed(draws));
    }
    ZoomWindow deep = FULL_WINDOW;
    for (int i = 0; i < 5; ++i) deep = make9Grid(deep.first, deep.second)[4];
    const struct {
        int dX, dY;
        ZoomWindow window;
    } cases[] = {{TILE_PIXELS + 13, 9, FULL_WINDOW}, {97, 61, deep}, {61, 40, ZoomWindow{{-1e15, 3}, {2e15, 1e16}}}};
    Mt19937 rng;
    for (double seed : seeds) {
        for (const auto& c : cases) {
            for (bool vectorTrig : {true, false}) {
                const Picture expected =
                    engineRender(seed, c.dX, c.dY, c.window, rng, Schedule{1, vectorTrig, Isa::Baseline});
                for (Isa isa : runnableLevels()) {
                    for (int threads : {1, 2, 3}) {
                        const Picture p = engineRender(seed, c.dX, c.dY, c.window, rng, Schedule{threads, vectorTrig, isa});
                        EXPECT_EQ(p.rgb, expected.rgb) << "seed " << seed << " at " << c.dX << "x" << c.dY << ", "
                                                       << isaName(isa) << ", " << threads << " threads"
                                                       << (vectorTrig ? "" : ", C library trig");
                    }
                }
            }
        }
    }
}

// Bred trees, which wrapping and crossing make deeper and larger than a
// seed's, give the same bytes at every level and thread count too: a
// child, a grandchild, a crossing's descendant and a chain of forty steps,
// over the full window and a deep zoom.
TEST(EngineLevels, BredTreesSameBytesAtEveryLevelAndThreadCount) {
    std::string chain = "0.0001";
    for (int k = 1; k <= 40; ++k) {
        chain += '~';
        chain += std::to_string(k % 7 + 1);
    }
    const std::vector<std::string> genomes{"62.9~3", "31.9435~2~9", "(62.9~3*48.5797)~1~4", chain};
    ZoomWindow deep = FULL_WINDOW;
    for (int i = 0; i < 5; ++i) deep = make9Grid(deep.first, deep.second)[4];
    Mt19937 rng;
    for (const std::string& genome : genomes) {
        const std::vector<Node>& tree = *genomeTree(parseGenome(genome));
        ASSERT_GT(tree.size(), 1u) << genome;
        for (const ZoomWindow& window : {FULL_WINDOW, deep}) {
            const SeedView view{62.9, window, genome};
            const Picture expected = engineRender(view, TILE_PIXELS + 13, 11, rng, Schedule{1, true, Isa::Baseline});
            for (Isa isa : runnableLevels())
                for (int threads : {1, 2, 3}) {
                    const Picture p = engineRender(view, TILE_PIXELS + 13, 11, rng, Schedule{threads, true, isa});
                    EXPECT_EQ(p.rgb, expected.rgb) << genome << ", " << isaName(isa) << ", " << threads << " threads";
                }
        }
    }
}

TEST(EngineLevels, QuantisingMatchesTheReferencesAtEveryLevel) {
    // Values on and beside every rounding edge, out of range and not
    // finite, then random ones; lengths across the kernels' groups.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> edges = {nan, -nan, -inf, inf, -1.0, -0.0, 0.0, 5e-324, 1.0, std::nextafter(1.0, 2.0), 7.5};
    for (int k = 0; k < 255; ++k) {
        const double half = (k + 0.5) / 255;
        edges.insert(edges.end(), {std::nextafter(half, 0.0), half, std::nextafter(half, 1.0), k / 255.0});
    }
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    std::vector<double> random(edges.size());
    for (double& v : random) v = u(g);
    std::vector<double> reversed(edges.rbegin(), edges.rend());
    for (Isa isa : runnableLevels()) {
        const kernels::Table& table = kernels::tableFor(isa);
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                              std::size_t{47}, edges.size()}) {
            // Every channel both as an array and as one value.
            for (int constant = -1; constant < 3; ++constant) {
                SCOPED_TRACE(std::string(isaName(isa)) + ", " + std::to_string(n) + " pixels, constant channel " +
                             std::to_string(constant));
                const double* channels[3] = {edges.data(), random.data(), reversed.data()};
                const double values[3] = {0.3, nan, 1.0 / 255 * 17.5};
                if (constant >= 0) channels[constant] = nullptr;
                std::vector<std::uint8_t> rgb(n * 3 + 1, 0xA5);
                table.quantise(channels, values, n, rgb.data());
                for (std::size_t i = 0; i < n; ++i)
                    for (int ch = 0; ch < 3; ++ch) {
                        const double v = channels[ch] ? channels[ch][i] : values[ch];
                        ASSERT_EQ(rgb[i * 3 + ch], quantise(v)) << "pixel " << i << ", channel " << ch << ", " << v;
                    }
                EXPECT_EQ(rgb[n * 3], 0xA5) << "wrote past the tile";
            }
        }
    }
}

TEST(IsaChoice, NamesLevelsAndRefusesOthers) {
    const struct {
        const char* requested;
        Isa widest;
        Isa chosen;       // when accepted
        const char* why;  // when refused: part of the message
    } cases[] = {
        {nullptr, Isa::Avx512, Isa::Avx512, nullptr},
        {"", Isa::Avx2, Isa::Avx2, nullptr},
        {"baseline", Isa::Avx512, Isa::Baseline, nullptr},
        {"avx2", Isa::Avx512, Isa::Avx2, nullptr},
        {"avx2", Isa::Avx2, Isa::Avx2, nullptr},
        {"avx512", Isa::Avx512, Isa::Avx512, nullptr},
        {"avx512", Isa::Avx2, Isa::Avx2, "QUORVANE_ISA=avx512: this processor runs at most avx2"},
        {"avx2", Isa::Baseline, Isa::Baseline, "QUORVANE_ISA=avx2: this processor runs at most baseline"},
        {"AVX2", Isa::Avx512, Isa::Avx512, "QUORVANE_ISA=AVX2: not an instruction set level"},
        {"sse2", Isa::Avx512, Isa::Avx512, "QUORVANE_ISA=sse2: not an instruction set level"},
        {"avx512 ", Isa::Avx512, Isa::Avx512, "QUORVANE_ISA=avx512 : not an instruction set level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requested ? c.requested : "(unset)") + " on " + isaName(c.widest));
        if (!c.why) {
            EXPECT_EQ(resolveIsa(c.requested, c.widest), c.chosen);
            continue;
        }
        try {
            resolveIsa(c.requested, c.widest);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    for (Isa isa : ALL_ISAS) EXPECT_EQ(resolveIsa(isaName(isa), Isa::Avx512), isa);
}
