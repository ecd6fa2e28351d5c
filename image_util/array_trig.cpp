#include "array_trig.hpp"

#include <math.h>
#include <sleef.h>

#include <cmath>

// sleef.h declares the scalar FMA build only where the compiler targets FMA
// (it then defines FP_FAST_FMA); this file is built for plain x86-64 and
// calls it after checking.
#if !defined(FP_FAST_FMA)
extern "C" {
double Sleef_sind1_u10purecfma(double);
double Sleef_cosd1_u10purecfma(double);
}
#endif

namespace image_util {

#if defined(QUORVANE_X86_LEVELS)
// Defined in array_trig_wide.cpp, which is built once for AVX2 and once for
// AVX-512 and only called after the processor has been checked.
void sinArrayAvx2(const double* in, double* out, std::size_t n);
void cosArrayAvx2(const double* in, double* out, std::size_t n);
void sinArrayAvx512(const double* in, double* out, std::size_t n);
void cosArrayAvx512(const double* in, double* out, std::size_t n);
#endif

namespace {

double libmSin(double x) { return std::sin(x); }
double libmCos(double x) { return std::cos(x); }
double fmaSin(double x) { return Sleef_sind1_u10purecfma(x); }
double fmaCos(double x) { return Sleef_cosd1_u10purecfma(x); }
double noFmaSin(double x) { return Sleef_sind1_u10purec(x); }
double noFmaCos(double x) { return Sleef_cosd1_u10purec(x); }

template <double (*Scalar)(double)>
void applyScalar(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = Scalar(in[i]);
}

// One SLEEF call per element: each lane alone, so no reduction paths mix.
// (The comparison is false for not-a-number.)
template <double (*Sleef)(double), double (*Libm)(double)>
double sleefOrLibm(double x) {
    return std::fabs(x) <= SLEEF_TRIG_RANGE ? Sleef(x) : Libm(x);
}

ArrayTrig chooseScalarSleef() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // SLEEF's scalar FMA build is compiled for FMA instructions.
    if (!__builtin_cpu_supports("fma"))
        return {applyScalar<sleefOrLibm<noFmaSin, libmSin>>,
                applyScalar<sleefOrLibm<noFmaCos, libmCos>>, "sleef-nofma-1"};
#endif
    return {applyScalar<sleefOrLibm<fmaSin, libmSin>>,
            applyScalar<sleefOrLibm<fmaCos, libmCos>>, "sleef-fma-1"};
}

}  // namespace

const ArrayTrig& scalarTrig() {
    static const ArrayTrig trig{applyScalar<libmSin>, applyScalar<libmCos>, "libm"};
    return trig;
}

const ArrayTrig& vectorTrig() { return vectorTrig(chosenIsa()); }

const ArrayTrig& vectorTrig(Isa isa) {
    requireIsa(isa);
    static const ArrayTrig baseline = chooseScalarSleef();
#if defined(QUORVANE_X86_LEVELS)
    static const ArrayTrig avx2{sinArrayAvx2, cosArrayAvx2, "sleef-fma-4"};
    static const ArrayTrig avx512{sinArrayAvx512, cosArrayAvx512, "sleef-fma-8"};
    if (isa == Isa::Avx512) return avx512;
    if (isa == Isa::Avx2) return avx2;
#endif
    return baseline;
}

}  // namespace image_util
