/*
 * Pins the generator to literal reference values for seeding, raw words, fractions, small indices
 * and drawn seeds. Each generator test builds and seeds its own Mt19937, so nothing carries over
 * between tests, and the order of draws within one decides the values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "random.hpp"

using image_util::Mt19937;

TEST(Generator, SeedBitsAreTheKey) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(0.0001), 0x3F1A36E2EB1C432Du);
}

TEST(Generator, RawOutputAfterSeeding) {
    struct Case {
        double seed;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {0.0001, {2359627758u, 1874994809u, 423663876u, 1576058385u, 1719363504u}},
        {12.5, {3330528820u, 1160683360u, 3118745635u}},
    };
    for (const Case& c : cases) {
        Mt19937 rng;
        rng.seedFromDouble(c.seed);
        for (std::uint32_t want : c.expected) EXPECT_EQ(rng.next32(), want) << "seed " << c.seed;
    }
}

TEST(Generator, UniformDraw) {
    Mt19937 rng;
    rng.seedFromDouble(0.0001);
    // The first raw word supplies the high bits: 2359627758 / 2^32 is about 0.5494.
    EXPECT_DOUBLE_EQ(rng.uniform(), 0.5493936496716457);
    // Exactly two raw outputs per draw: the next raw value is the third one.
    Mt19937 again;
    again.seedFromDouble(0.0001);
    again.uniform();
    EXPECT_EQ(again.next32(), 423663876u);
}

TEST(Generator, IndexBelowSix) {
    Mt19937 rng;
    rng.seedFromDouble(0.0001);
    // The first five entries are the top three bits of this seed's raw words: 2359627758 >> 29 is
    // 4 and 1874994809 >> 29 is 3.
    const std::uint32_t expected[] = {4, 3, 0, 2, 3, 2, 3, 5};
    for (std::uint32_t want : expected) EXPECT_EQ(rng.indexBelow(6), want);
}

TEST(Generator, ZeroAndSmallKeysUseOneWord) {
    // A key below 2^32 is the single word [K]: the same state as Python's
    // random.seed(K). 0 gives the key [0]; 1 and 0 must differ.
    Mt19937 zero, one;
    zero.seedFromKey(0);
    one.seedFromKey(1);
    EXPECT_EQ(zero.next32(), 3626764237u);  // random.seed(0); getrandbits(32)
    EXPECT_NE(one.next32(), 3626764237u);
}

TEST(Generator, NewSeedsAreMultiplesOfATenThousandthInRange) {
    Mt19937 rng;
    rng.seedFromKey(42);
    for (int i = 0; i < 2000; ++i) {
        const double seed = image_util::drawNewSeed(rng);
        EXPECT_GE(seed, 1.0);
        EXPECT_LE(seed, 99.9999);
        // A multiple of 1/10000 is rarely exact in binary, so multiplying back can miss the whole
        // number by a rounding error.
        const double k = seed * 10000.0;
        EXPECT_NEAR(k, std::nearbyint(k), 1e-6);
    }
}
