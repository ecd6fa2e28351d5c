// The engine's kernels. This one source is compiled three times, each with
// its own instruction set flags and QUORVANE_KERNEL_TABLE naming the table
// it defines (baselineTable, avx2Table, avx512Table); see
// image_util/CMakeLists.txt. Everything else in it is file-local, and the
// only inline function it takes from a header, safeDivide, is always
// inlined, so no code built for a wide level can be shared with the rest of
// the program.
#if defined(__SSE2__)
#include <immintrin.h>  // the vector paths below exist only on x86 levels
#endif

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

// One channel of a tile, out[i * 3] for i < n: two at a time on any level.
void quantiseChannel(const double* p, double value, std::size_t n, std::uint8_t* out) {
    if (p) {
        std::size_t i = 0;
#if defined(__SSE2__)
        // max(v, 0) gives its second operand, 0, for NaN.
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

#if defined(__AVX2__)
// Sixteen pixels at a time: each channel's sixteen bytes in one register,
// then interleaved to RGB with byte shuffles.
constexpr std::size_t GROUP = 16;

// Sixteen values of one channel to bytes, with quantiseFast's operations.
__m128i quantise16(const double* p) {
#if defined(__AVX512F__)
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), scale = _mm512_set1_pd(255.0);
    const __m512d rounder = _mm512_set1_pd(4503599627370496.0);
    // The zero-masked forms with every lane selected are the plain
    // operations; GCC 12 warns about the plain ones' undefined pass-through.
    constexpr __mmask8 ALL = 0xFF;
    const auto eight = [&](const double* q) {
        const __m512d clamped = _mm512_maskz_min_pd(ALL, _mm512_maskz_max_pd(ALL, _mm512_loadu_pd(q), zero), one);
        return _mm512_maskz_cvttpd_epi32(ALL, _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(clamped, scale), rounder), rounder));
    };
    const __m512i all = _mm512_maskz_inserti64x4(ALL, _mm512_castsi256_si512(eight(p)), eight(p + 8), 1);
    return _mm512_maskz_cvtepi32_epi8(0xFFFF, all);
#else
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), scale = _mm256_set1_pd(255.0);
    const __m256d rounder = _mm256_set1_pd(4503599627370496.0);
    const auto four = [&](const double* q) {
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(q), zero), one);
        return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(clamped, scale), rounder), rounder));
    };
    // Every value is in [0, 255], so the saturating packs keep it.
    const __m128i low = _mm_packs_epi32(four(p), four(p + 4)), high = _mm_packs_epi32(four(p + 8), four(p + 12));
    return _mm_packus_epi16(low, high);
#endif
}

// Shuffle masks: byte j of output block k (bytes 16k + j of 48) is
// channel (16k + j) % 3 of pixel (16k + j) / 3; -128 leaves a zero.
struct InterleaveMasks {
    alignas(16) std::int8_t m[3][3][16];  // [block][channel][byte]
};
constexpr InterleaveMasks interleaveMasks() {
    InterleaveMasks masks{};
    for (int k = 0; k < 3; ++k)
        for (int ch = 0; ch < 3; ++ch)
            for (int j = 0; j < 16; ++j) {
                const int t = 16 * k + j;
                masks.m[k][ch][j] = static_cast<std::int8_t>(t % 3 == ch ? t / 3 : -128);
            }
    return masks;
}
constexpr InterleaveMasks MASKS = interleaveMasks();
#endif

void quantiseTile(const double* const channels[3], const double values[3], std::size_t n, std::uint8_t* rgb) {
    std::size_t i = 0;
#if defined(__AVX2__)
    __m128i constant[3];
    for (int ch = 0; ch < 3; ++ch)
        constant[ch] = _mm_set1_epi8(static_cast<char>(channels[ch] ? 0 : quantiseFast(values[ch])));
    for (; i + GROUP <= n; i += GROUP) {
        __m128i bytes[3];
        for (int ch = 0; ch < 3; ++ch) bytes[ch] = channels[ch] ? quantise16(channels[ch] + i) : constant[ch];
        for (int k = 0; k < 3; ++k) {
            __m128i block = _mm_setzero_si128();
            for (int ch = 0; ch < 3; ++ch)
                block = _mm_or_si128(block, _mm_shuffle_epi8(bytes[ch], _mm_load_si128(
                                                                            reinterpret_cast<const __m128i*>(MASKS.m[k][ch]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + i * 3 + 16 * k), block);
        }
    }
#endif
    for (int ch = 0; ch < 3; ++ch)
        quantiseChannel(channels[ch] ? channels[ch] + i : nullptr, values[ch], n - i, rgb + i * 3 + ch);
}

}  // namespace

const Table& QUORVANE_KERNEL_TABLE() {
    static constexpr Table table{runKernel, quantiseTile};
    return table;
}

}  // namespace image_util::kernels
