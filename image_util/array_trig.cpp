#include "array_trig.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <emmintrin.h>
#include <sleef.h>
#endif

namespace image_util {

#if defined(__x86_64__)
// Defined in array_trig_avx.cpp, which is compiled for AVX.
void sinArrayAvx(const double* in, double* out, std::size_t n);
void cosArrayAvx(const double* in, double* out, std::size_t n);
#endif

namespace {

double libmSin(double x) { return std::sin(x); }
double libmCos(double x) { return std::cos(x); }

template <double (*Scalar)(double)>
void applyScalar(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Scalar(in[i]);
}

#if defined(__x86_64__)
// SLEEF declares its results const-qualified; these have plain types.
__m128d sleefSin2(__m128d x) { return Sleef_sind2_u10(x); }
__m128d sleefCos2(__m128d x) { return Sleef_cosd2_u10(x); }

// Two lanes at a time; the same shape as the AVX version.
template <__m128d (*Vector)(__m128d), double (*Scalar)(double)>
void applySse2(const double* in, double* out, std::size_t n) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d range = _mm_set1_pd(SLEEF_TRIG_RANGE);
    for (std::size_t i = 0; i < n; i += 2) {
        alignas(16) double x[2] = {0, 0};
        const std::size_t lanes = n - i < 2 ? n - i : 2;
        for (std::size_t k = 0; k < lanes; ++k) x[k] = in[i + k];
        const __m128d v = _mm_load_pd(x);
        alignas(16) double y[2];
        _mm_store_pd(y, Vector(v));
        const int inRange = _mm_movemask_pd(_mm_cmple_pd(_mm_and_pd(v, magnitude), range));
        for (std::size_t k = 0; k < lanes; ++k) out[i + k] = (inRange >> k) & 1 ? y[k] : Scalar(x[k]);
    }
}
#endif

ArrayTrig chooseVectorTrig() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) return {sinArrayAvx, cosArrayAvx, "sleef-avx"};
    return {applySse2<sleefSin2, libmSin>, applySse2<sleefCos2, libmCos>, "sleef-sse2"};
#else
    return {applyScalar<libmSin>, applyScalar<libmCos>, "libm"};
#endif
}

}  // namespace

const ArrayTrig& scalarTrig() {
    static const ArrayTrig trig{applyScalar<libmSin>, applyScalar<libmCos>, "libm"};
    return trig;
}

const ArrayTrig& vectorTrig() {
    static const ArrayTrig trig = chooseVectorTrig();
    return trig;
}

}  // namespace image_util
