// SLEEF's 4-wide sine and cosine. This file alone is compiled for AVX and
// is only called after the processor has been checked for it; it holds no
// inline library code that the rest of the program could end up sharing.
#include <immintrin.h>
#include <math.h>
#include <sleef.h>

#include <cstddef>

#include "array_trig.hpp"

namespace image_util {

namespace {

// SLEEF declares its results const-qualified; these have plain types.
__m256d sleefSin4(__m256d x) { return Sleef_sind4_u10(x); }
__m256d sleefCos4(__m256d x) { return Sleef_cosd4_u10(x); }

// Lanes out of SLEEF's range (or not finite) go to the C library.
template <double (*Scalar)(double)>
void fixLanes(__m256d v, __m256d y, int inRange, double* out, std::size_t lanes) {
    alignas(32) double x[4], r[4];
    _mm256_store_pd(x, v);
    _mm256_store_pd(r, y);
    for (std::size_t k = 0; k < lanes; ++k) out[k] = (inRange >> k) & 1 ? r[k] : Scalar(x[k]);
}

template <__m256d (*Vector)(__m256d), double (*Scalar)(double)>
void apply(const double* in, double* out, std::size_t n) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d range = _mm256_set1_pd(SLEEF_TRIG_RANGE);
    // Lanes whose magnitude is within range (the comparison is false for NaN).
    const auto lanesInRange = [&](__m256d v) {
        return _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), range, _CMP_LE_OQ));
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d v = _mm256_loadu_pd(in + i);
        const __m256d y = Vector(v);
        const int inRange = lanesInRange(v);
        if (inRange == 0xF)
            _mm256_storeu_pd(out + i, y);
        else
            fixLanes<Scalar>(v, y, inRange, out + i, 4);
    }
    if (i < n) {
        alignas(32) double x[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; i + k < n; ++k) x[k] = in[i + k];
        const __m256d v = _mm256_load_pd(x);
        fixLanes<Scalar>(v, Vector(v), lanesInRange(v), out + i, n - i);
    }
}

}  // namespace

void sinArrayAvx(const double* in, double* out, std::size_t n) { apply<sleefSin4, ::sin>(in, out, n); }
void cosArrayAvx(const double* in, double* out, std::size_t n) { apply<sleefCos4, ::cos>(in, out, n); }

}  // namespace image_util
