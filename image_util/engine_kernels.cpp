// The engine's kernels. This one source is compiled three times, each with
// its own instruction set flags and QUORVANE_KERNEL_TABLE naming the table
// it defines (baselineTable, avx2Table, avx512Table); see
// image_util/CMakeLists.txt. Everything else in it is file-local, and it
// calls no out-of-line inline function from a header, so no code built for
// a wide level can be shared with the rest of the program.
#include <emmintrin.h>

#include "engine_kernels.hpp"

#if !defined(QUORVANE_KERNEL_TABLE)
#error "QUORVANE_KERNEL_TABLE must name the table this build defines"
#endif

namespace image_util::kernels {

namespace {

// The one dispatch. Every case is a single loop over plain arrays, which
// the compiler vectorises at this build's width; the arithmetic is the
// reference's, one operation per element in the same order.
void runKernel(std::uint8_t code, std::size_t n, double* d, const double* a, const double* b, double sa, double sb,
               const ArrayTrig& trig) {
    switch (code) {
        case opcode(Op::Sin, Shape::VV): trig.sin(a, d, n); break;
        case opcode(Op::Cos, Shape::VV): trig.cos(a, d, n); break;
        case opcode(Op::Add, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] + b[i]; break;
        case opcode(Op::Add, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] + sb; break;
        case opcode(Op::Add, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa + b[i]; break;
        case opcode(Op::Sub, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - b[i]; break;
        case opcode(Op::Sub, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] - sb; break;
        case opcode(Op::Sub, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa - b[i]; break;
        case opcode(Op::Mul, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * b[i]; break;
        case opcode(Op::Mul, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = a[i] * sb; break;
        case opcode(Op::Mul, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = sa * b[i]; break;
        case opcode(Op::SafeDivide, Shape::VV): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(a[i], b[i]); break;
        case opcode(Op::SafeDivide, Shape::VS): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(a[i], sb); break;
        case opcode(Op::SafeDivide, Shape::SV): for (std::size_t i = 0; i < n; ++i) d[i] = safeDivide(sa, b[i]); break;
        default: break;  // never compiled: see Program::compile
    }
}

// quantise() without a library call: the same clamp, and round half to
// even by adding and removing 2^52 (exact in the default rounding mode for
// values in [0, 255]). Not-a-number fails `v > 0` and becomes 0.
inline std::uint8_t quantiseFast(double v) {
    double clamped = v > 0 ? v : 0.0;  // two selects, which vectorise
    clamped = clamped < 1 ? clamped : 1.0;
    constexpr double ROUNDER = 4503599627370496.0;  // 2^52
    return static_cast<std::uint8_t>(static_cast<int>((clamped * 255.0 + ROUNDER) - ROUNDER));
}

void quantiseChannel(const double* p, double value, std::size_t n, std::uint8_t* out) {
    if (p) {
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two at a time; max(v, 0) gives its second operand, 0, for NaN.
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), scale = _mm_set1_pd(255.0);
        const __m128d rounder = _mm_set1_pd(4503599627370496.0);
        for (; i + 2 <= n; i += 2) {
            const __m128d clamped = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p + i), zero), one);
            const __m128i k =
                _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(_mm_mul_pd(clamped, scale), rounder), rounder));
            out[i * 3] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(k));
            out[i * 3 + 3] = static_cast<std::uint8_t>(_mm_extract_epi16(k, 2));
        }
#endif
        for (; i < n; ++i) out[i * 3] = quantiseFast(p[i]);
    } else {
        const std::uint8_t q = quantiseFast(value);
        for (std::size_t i = 0; i < n; ++i) out[i * 3] = q;
    }
}

}  // namespace

const Table& QUORVANE_KERNEL_TABLE() {
    static constexpr Table table{runKernel, quantiseChannel};
    return table;
}

}  // namespace image_util::kernels
