// The process-wide pseudo-random generator.
//
// MT19937 (Matsumoto and Nishimura), seeded the way the reference
// `init_by_array` does, so that a seed gives the same tree and colours on
// every machine and with every standard library. Draws are defined here
// bit for bit rather than borrowed from <random>'s distributions, whose
// output differs between implementations.
#pragma once

#include <array>
#include <cstdint>

namespace image_util {

class Mt19937 {
public:
    Mt19937();  // state as after seedFromKey(5489)

    // Key the state with a 64-bit value: low word first, the high word only
    // when it is not zero (so 0 gives the one-word key [0]).
    void seedFromKey(std::uint64_t key);
    // Key the state with the IEEE-754 bits of a seed.
    void seedFromDouble(double seed);
    // Key the state with 64 bits from std::random_device.
    void seedFromEntropy();

    std::uint32_t next32();
    // Uniform in [0, 1) with 53 random bits; exactly two next32() calls.
    double uniform();
    // Uniform integer in [0, n) for n >= 2, by rejection on the top bits.
    std::uint32_t indexBelow(std::uint32_t n);

private:
    void initByArray(const std::uint32_t* key, int length);
    void twist();

    static constexpr int N = 624;
    std::array<std::uint32_t, N> mt_{};
    int index_ = N;
};

// The one generator of the process. It starts from entropy; every render
// re-seeds it from its seed and New Image draws its seeds from it.
Mt19937& sharedGenerator();

// The seed New Image draws: (10000 + indexBelow(990000)) / 10000, that is a
// multiple of 0.0001 from 1.0 to 99.9999.
double drawNewSeed(Mt19937& rng);

}  // namespace image_util
