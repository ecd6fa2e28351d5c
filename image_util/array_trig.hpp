// Sine and cosine of whole arrays of doubles.
//
// Two implementations with one interface: the C library's sin and cos one
// element at a time (the same results as the reference evaluator), and
// SLEEF's functions with a 1.0 ULP error bound, which give the same bits on
// every machine and at every vector width:
//
// - One family. SLEEF builds each function twice, with and without fused
//   multiply-add, and the two differ in the last bit on about 0.01-0.04 % of
//   arguments. Every level here uses the FMA family: eight lanes (AVX-512F),
//   four (AVX2), or SLEEF's scalar build (one lane) at the baseline level.
// - One path per lane. SLEEF reduces the argument by one of three paths,
//   for |x| < 15, for |x| < 1e14, and beyond, and picks the path for a
//   whole vector: the one its largest lane needs. A lane that alone takes an
//   earlier path can then come out one bit off what it gets alone (measured:
//   below 15 near multiples of pi; sine from about 7e5 to 1e14 and cosine
//   also below 1 when a lane is at 1e14 or more). Such lanes are computed
//   again one by one with the scalar build, which takes each lane's own path.
// - One fallback. SLEEF's bound holds for |x| <= 1e299; beyond it, and for
//   infinities and not-a-number, elements go to the C library, so huge
//   arguments give the same values on either path.
//
// SLEEF's scalar FMA build runs FMA instructions, so on a processor without
// FMA (older than about 2013) the baseline uses its scalar build without
// FMA, whose last bit can differ as above: such a machine gives the same
// pixels as every other only where no channel sits on a rounding edge.
#pragma once

#include <cstddef>

#include "isa.hpp"

namespace image_util {

// out[i] = f(in[i]) for i < n; `in` and `out` may be the same array.
using ArrayFunction = void (*)(const double* in, double* out, std::size_t n);

struct ArrayTrig {
    ArrayFunction sin;
    ArrayFunction cos;
    const char* name;  // for reports: "libm", "sleef-fma-1", "sleef-fma-4", "sleef-fma-8", "sleef-nofma-1"
};

// std::sin and std::cos, element by element.
const ArrayTrig& scalarTrig();

// SLEEF's functions at the chosen level (chosenIsa(); throws as it does).
const ArrayTrig& vectorTrig();

// SLEEF's functions at `isa`. Throws std::runtime_error when this processor
// lacks it.
const ArrayTrig& vectorTrig(Isa isa);

// The largest magnitude for which SLEEF's u10 sine and cosine keep their
// 1.0 ULP bound; beyond it they return an arbitrary value in [-1, 1].
inline constexpr double SLEEF_TRIG_RANGE = 1e299;

// Where SLEEF's argument reduction changes path: at and above 15 it takes a
// longer form of its first path, at and above 1e14 its slow path (also for
// infinities and not-a-number).
inline constexpr double SLEEF_MEDIUM_REDUCTION = 15;
inline constexpr double SLEEF_SLOW_REDUCTION = 1e14;

}  // namespace image_util
