// SLEEF's sine over whole arrays, one function per build of it, with no
// range checks or lane fixes: what each build costs by itself, and what it
// computes, for the comparison in quorvane-bench --trig. This file is built
// for AVX-512, AVX2 and FMA; each function is called only after the
// processor has been checked for what it needs. It defines nothing but
// these plain functions.
#include <immintrin.h>
#include <sleef.h>

#include <cstddef>

// Scalar builds: plain C, and plain C with FMA instructions.
void rawSinPurec(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Sleef_sind1_u10purec(in[i]);
}
void rawSinPurecFma(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Sleef_sind1_u10purecfma(in[i]);
}
// Two lanes: SSE2 (no FMA) and AVX2's 128-bit form (FMA).
void rawSinSse2(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, Sleef_sind2_u10sse2(_mm_loadu_pd(in + i)));
}
void rawSinAvx2128(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, Sleef_sind2_u10avx2128(_mm_loadu_pd(in + i)));
}
// Four lanes: AVX (no FMA) and AVX2 (FMA).
void rawSinAvx(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, Sleef_sind4_u10avx(_mm256_loadu_pd(in + i)));
}
void rawSinAvx2(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, Sleef_sind4_u10avx2(_mm256_loadu_pd(in + i)));
}
// Eight lanes: AVX-512F without and with FMA.
void rawSinAvx512NoFma(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        _mm512_storeu_pd(out + i, Sleef_sind8_u10avx512fnofma(_mm512_loadu_pd(in + i)));
}
void rawSinAvx512(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        _mm512_storeu_pd(out + i, Sleef_sind8_u10avx512f(_mm512_loadu_pd(in + i)));
}
