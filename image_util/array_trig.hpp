// Sine and cosine of whole arrays of doubles.
//
// Two implementations with one interface: the C library's sin and cos one
// element at a time (the same results as the reference evaluator), and
// SLEEF's vector functions with a 1.0 ULP error bound, chosen for the
// processor at run time. SLEEF's bound holds for |x| <= 1e299; elements
// outside that range (and infinities and not-a-number) are handed to the C
// library instead, so huge arguments give the same values either way.
#pragma once

#include <cstddef>

namespace image_util {

// out[i] = f(in[i]) for i < n; `in` and `out` may be the same array.
using ArrayFunction = void (*)(const double* in, double* out, std::size_t n);

struct ArrayTrig {
    ArrayFunction sin;
    ArrayFunction cos;
    const char* name;  // for benchmark reports: "libm", "sleef-avx", "sleef-sse2"
};

// std::sin and std::cos, element by element.
const ArrayTrig& scalarTrig();

// SLEEF's u10 functions at the widest vector width this processor runs.
const ArrayTrig& vectorTrig();

// The largest magnitude for which SLEEF's u10 sine and cosine keep their
// 1.0 ULP bound; beyond it they return an arbitrary value in [-1, 1].
inline constexpr double SLEEF_TRIG_RANGE = 1e299;

}  // namespace image_util
