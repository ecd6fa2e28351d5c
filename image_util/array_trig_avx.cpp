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

template <__m256d (*Vector)(__m256d), double (*Scalar)(double)>
void apply(const double* in, double* out, std::size_t n) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d range = _mm256_set1_pd(SLEEF_TRIG_RANGE);
    for (std::size_t i = 0; i < n; i += 4) {
        alignas(32) double x[4] = {0, 0, 0, 0};
        const std::size_t lanes = n - i < 4 ? n - i : 4;
        for (std::size_t k = 0; k < lanes; ++k) x[k] = in[i + k];
        const __m256d v = _mm256_load_pd(x);
        alignas(32) double y[4];
        _mm256_store_pd(y, Vector(v));
        // Lanes whose magnitude is within range (comparison false for NaN).
        const int inRange = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), range, _CMP_LE_OQ));
        for (std::size_t k = 0; k < lanes; ++k) out[i + k] = (inRange >> k) & 1 ? y[k] : Scalar(x[k]);
    }
}

}  // namespace

void sinArrayAvx(const double* in, double* out, std::size_t n) { apply<sleefSin4, ::sin>(in, out, n); }
void cosArrayAvx(const double* in, double* out, std::size_t n) { apply<sleefCos4, ::cos>(in, out, n); }

}  // namespace image_util
