/*
 * Expands a key into 624 words of state and hands out tempered 32-bit draws from it. The seeding
 * methods end in initByArray, which marks the state as used up, so the first next32() runs twist()
 * before it reads a word. uniform() and indexBelow() draw through next32() and advance the same
 * state, so a stream repeats when the same calls follow the same seed in the same order.
 */
#include "random.hpp"

#include <bit>
#include <random>

namespace image_util {

Mt19937::Mt19937() { seedFromKey(5489u); }

void Mt19937::initByArray(const std::uint32_t* key, int length) {
    mt_[0] = 19650218u;
    for (int i = 1; i < N; ++i)
        mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    int i = 1, j = 0;
    for (int k = (N > length ? N : length); k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525u)) + key[j] +
                 static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
        if (j >= length) j = 0;
    }
    for (int k = N - 1; k > 0; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941u)) -
                 static_cast<std::uint32_t>(i);
        ++i;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
    }
    // Set last so that the state cannot be all zeros, from which twist() would yield nothing but
    // zeros.
    mt_[0] = 0x80000000u;
    index_ = N;
}

void Mt19937::seedFromKey(std::uint64_t key) {
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(key),
                                    static_cast<std::uint32_t>(key >> 32)};
    initByArray(words, words[1] == 0 ? 1 : 2);
}

void Mt19937::seedFromDouble(double seed) { seedFromKey(std::bit_cast<std::uint64_t>(seed)); }

void Mt19937::seedFromEntropy() {
    std::random_device device;
    const std::uint64_t high = device(), low = device();
    seedFromKey((high << 32) | (low & 0xFFFFFFFFu));
}

void Mt19937::twist() {
    constexpr std::uint32_t upper = 0x80000000u, lower = 0x7FFFFFFFu, matrix = 0x9908B0DFu;
    for (int k = 0; k < N; ++k) {
        // The update is in place: from k = 227 on, the word 397 places ahead wraps round to one
        // already renewed in this pass.
        const std::uint32_t y = (mt_[k] & upper) | (mt_[(k + 1) % N] & lower);
        mt_[k] = mt_[(k + 397) % N] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
    }
    index_ = 0;
}

std::uint32_t Mt19937::next32() {
    if (index_ >= N) twist();
    std::uint32_t y = mt_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

double Mt19937::uniform() {
    const std::uint32_t a = next32() >> 5, b = next32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint32_t Mt19937::indexBelow(std::uint32_t n) {
    const int bits = std::bit_width(n - 1);  // smallest k with 2^k >= n
    std::uint32_t r;
    do {
        // For n = 990000, bits is 20, so r lies below 1048576 and about 6% of draws are repeated.
        // With n = 1 this would be a shift by 32, which is undefined.
        r = next32() >> (32 - bits);
    } while (r >= n);
    return r;
}

Mt19937& sharedGenerator() {
    static Mt19937 generator = [] {
        Mt19937 g;
        g.seedFromEntropy();
        return g;
    }();
    return generator;
}

double drawNewSeed(Mt19937& rng) { return (10000.0 + rng.indexBelow(990000)) / 10000.0; }

}  // namespace image_util
