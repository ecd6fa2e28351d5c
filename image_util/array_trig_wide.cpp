// SLEEF's FMA-family sine and cosine over whole vectors. Built twice: with
// QUORVANE_TRIG_AVX512 for AVX-512F (eight lanes), else for AVX2 and FMA
// (four lanes); array_trig.cpp calls either only after checking the
// processor. It holds no inline library code that the rest of the program
// could end up sharing.
#include <immintrin.h>
#include <math.h>
#include <sleef.h>

#include <cstddef>

#include "array_trig.hpp"

namespace image_util {

namespace {

#if defined(QUORVANE_TRIG_AVX512)
using Vector = __m512d;
constexpr std::size_t LANES = 8;
using Mask = unsigned;
Vector load(const double* p) { return _mm512_loadu_pd(p); }
void store(double* p, Vector v) { _mm512_storeu_pd(p, v); }
Vector sleefSin(Vector x) { return Sleef_sind8_u10avx512f(x); }
Vector sleefCos(Vector x) { return Sleef_cosd8_u10avx512f(x); }
// Lanes whose magnitude compares true with `limit` (false for NaN).
Mask below(Vector x, double limit) {
    return _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(limit), _CMP_LT_OQ);
}
Mask atMost(Vector x, double limit) {
    return _mm512_cmp_pd_mask(_mm512_abs_pd(x), _mm512_set1_pd(limit), _CMP_LE_OQ);
}
#else
using Vector = __m256d;
constexpr std::size_t LANES = 4;
using Mask = unsigned;
Vector load(const double* p) { return _mm256_loadu_pd(p); }
void store(double* p, Vector v) { _mm256_storeu_pd(p, v); }
Vector sleefSin(Vector x) { return Sleef_sind4_u10avx2(x); }
Vector sleefCos(Vector x) { return Sleef_cosd4_u10avx2(x); }
Vector magnitude(Vector x) { return _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))); }
Mask below(Vector x, double limit) {
    return static_cast<Mask>(_mm256_movemask_pd(_mm256_cmp_pd(magnitude(x), _mm256_set1_pd(limit), _CMP_LT_OQ)));
}
Mask atMost(Vector x, double limit) {
    return static_cast<Mask>(_mm256_movemask_pd(_mm256_cmp_pd(magnitude(x), _mm256_set1_pd(limit), _CMP_LE_OQ)));
}
#endif

// SLEEF declares its results const-qualified; these have plain types.
double oneSin(double x) { return Sleef_sind1_u10purecfma(x); }
double oneCos(double x) { return Sleef_cosd1_u10purecfma(x); }

constexpr Mask ALL = (1u << LANES) - 1;

// LANES elements from `in` to `out` (`lanes` of them real, the rest
// padding). SLEEF reduces a whole vector by the path its largest lane needs
// (see array_trig.hpp); a lane that alone would take an earlier path is
// computed alone by SLEEF's scalar build, and a lane out of SLEEF's range by
// the C library.
template <Vector (*Wide)(Vector), double (*One)(double), double (*Libm)(double)>
void block(const double* in, double* out, std::size_t lanes) {
    // The lanes are classified before the call, which may overwrite every
    // vector register, so that only the masks live across it.
    const Vector x = load(in);
    const Mask inRange = atMost(x, SLEEF_TRIG_RANGE);
    const Mask firstPath = below(x, SLEEF_MEDIUM_REDUCTION), notSlow = below(x, SLEEF_SLOW_REDUCTION);
    // The vector takes the first path if every lane does, else the medium
    // one if no lane needs the slow one, else the slow one.
    const Mask alone = firstPath == ALL ? 0 : notSlow == ALL ? firstPath : notSlow;
    const Vector y = Wide(x);
    if (inRange == ALL && alone == 0 && lanes == LANES) {
        store(out, y);
        return;
    }
    alignas(64) double r[LANES];
    store(r, y);
    for (std::size_t k = 0; k < lanes; ++k)
        out[k] = !((inRange >> k) & 1) ? Libm(in[k]) : (alone >> k) & 1 ? One(in[k]) : r[k];
}

template <Vector (*Wide)(Vector), double (*One)(double), double (*Libm)(double)>
void apply(const double* in, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + LANES <= n; i += LANES) block<Wide, One, Libm>(in + i, out + i, LANES);
    if (i < n) {
        // The last partial vector, padded with its first element so that
        // the padding needs no reduction path that a real lane does not.
        alignas(64) double x[LANES], y[LANES];
        for (std::size_t k = 0; k < LANES; ++k) x[k] = in[i + (i + k < n ? k : 0)];
        block<Wide, One, Libm>(x, y, n - i);
        for (std::size_t k = 0; i + k < n; ++k) out[i + k] = y[k];
    }
}

}  // namespace

#if defined(QUORVANE_TRIG_AVX512)
void sinArrayAvx512(const double* in, double* out, std::size_t n) {
    apply<sleefSin, oneSin, ::sin>(in, out, n);
}
void cosArrayAvx512(const double* in, double* out, std::size_t n) {
    apply<sleefCos, oneCos, ::cos>(in, out, n);
}
#else
void sinArrayAvx2(const double* in, double* out, std::size_t n) {
    apply<sleefSin, oneSin, ::sin>(in, out, n);
}
void cosArrayAvx2(const double* in, double* out, std::size_t n) {
    apply<sleefCos, oneCos, ::cos>(in, out, n);
}
#endif

}  // namespace image_util
