// The PNG kernels at one instruction set level. This one source is compiled
// once per level, each with its own flags and QUORVANE_PNG_TABLE naming the
// table it defines (baselineTable, avx2Table, avx512Table); see
// png/CMakeLists.txt. Everything in it is file-local but the table.
// The baseline build uses SSE2 only; the wider builds use AVX2 (the
// AVX-512 level adds nothing here: byte operations on 512 bits need
// AVX-512BW, which that level does not require) and carry-less multiply
// for the CRC where the processor has it. All integer arithmetic: every
// build gives the same bytes.
#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "png_kernels.hpp"

#if !defined(QUORVANE_PNG_TABLE)
#error "QUORVANE_PNG_TABLE must name the table this build defines"
#endif

namespace image_util::png_kernels {

namespace {

inline int paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// The Paeth filter of bytes [3, bytes) in vector code, whole vectors first,
// then the last bytes one at a time. All in unsigned bytes:
//   pa = |b - c| and pb = |a - c|, from two saturating subtractions each;
//   pc = |(b - c) + (a - c)|: |pa - pb| when b - c and a - c have opposite
//   signs, else pa + pb, which may saturate at 255 without changing any
//   comparison with pa or pb (both at most 255);
//   the predictor is a if pa is the smallest, else b if pb is, else c.
void paeth(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
    std::size_t i = 3;
#if defined(__AVX2__)
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 32 <= bytes; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 3));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 3));
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i cb = _mm256_subs_epu8(c, b), ca = _mm256_subs_epu8(c, a);  // non-zero: b < c, a < c
        const __m256i pa = _mm256_or_si256(_mm256_subs_epu8(b, c), cb);
        const __m256i pb = _mm256_or_si256(_mm256_subs_epu8(a, c), ca);
        const __m256i opposite = _mm256_xor_si256(_mm256_cmpeq_epi8(cb, zero), _mm256_cmpeq_epi8(ca, zero));
        const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
        const __m256i pc = _mm256_blendv_epi8(_mm256_adds_epu8(pa, pb), difference, opposite);
        const __m256i smallest = _mm256_min_epu8(pa, _mm256_min_epu8(pb, pc));
        const __m256i bOrC = _mm256_blendv_epi8(c, b, _mm256_cmpeq_epi8(pb, smallest));
        const __m256i predictor = _mm256_blendv_epi8(bOrC, a, _mm256_cmpeq_epi8(pa, smallest));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predictor));
    }
#else
    // mask ? yes : no, byte by byte, for masks of whole bytes.
    const auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 3));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - 3));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i cb = _mm_subs_epu8(c, b), ca = _mm_subs_epu8(c, a);
        const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), cb);
        const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), ca);
        const __m128i opposite = _mm_xor_si128(_mm_cmpeq_epi8(cb, zero), _mm_cmpeq_epi8(ca, zero));
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
        const __m128i pc = select(opposite, difference, _mm_adds_epu8(pa, pb));
        const __m128i smallest = _mm_min_epu8(pa, _mm_min_epu8(pb, pc));
        const __m128i predictor =
            select(_mm_cmpeq_epi8(pa, smallest), a, select(_mm_cmpeq_epi8(pb, smallest), b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predictor));
    }
#endif
    for (; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(row[i - 3], prev[i], prev[i - 3]));
}

constexpr std::uint32_t ADLER_BASE = 65521;
// Bytes summed between reductions: the most for which the weighted sum
// stays within 32 bits (255 * n * (n + 1) / 2 < 2^32).
constexpr std::size_t ADLER_BLOCK = 5552;

// Adler-32. Over a block of n bytes, a' = a + sum(b[i]) and
// b' = b + n * a + sum((n - i) * b[i]); the sums are taken in vector code.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
#if defined(__AVX2__)
    // 32 bytes a step: the plain sum by _mm256_sad_epu8, the weighted sum
    // by weights 32 .. 1 within the step plus 32 times the plain sums of
    // the steps before it (s1Before).
    constexpr std::size_t STEP = 32, BLOCK = ADLER_BLOCK / STEP * STEP;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
    while (bytes >= STEP) {
        const std::size_t n = std::min(bytes, BLOCK) / STEP * STEP;
        __m256i s1 = zero, s1Before = zero, s2 = zero;
        for (std::size_t i = 0; i < n; i += STEP) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            s1Before = _mm256_add_epi64(s1Before, s1);
            s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(v, zero));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        alignas(32) std::uint64_t l1[4], lBefore[4];
        alignas(32) std::uint32_t l2[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(l1), s1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lBefore), s1Before);
        _mm256_store_si256(reinterpret_cast<__m256i*>(l2), s2);
        std::uint64_t sum = 0, before = 0, weighted = 0;
        for (int k = 0; k < 4; ++k) sum += l1[k], before += lBefore[k];
        for (int k = 0; k < 8; ++k) weighted += l2[k];
        b = static_cast<std::uint32_t>((b + static_cast<std::uint64_t>(n) * a + STEP * before + weighted) % ADLER_BASE);
        a = static_cast<std::uint32_t>((a + sum) % ADLER_BASE);
        data += n;
        bytes -= n;
    }
#endif
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, ADLER_BLOCK);
        std::uint32_t sum = 0, weighted = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += data[i];
            weighted += static_cast<std::uint32_t>(n - i) * data[i];
        }
        b = static_cast<std::uint32_t>((b + static_cast<std::uint64_t>(n) * a + weighted) % ADLER_BASE);
        a = (a + sum) % ADLER_BASE;
        data += n;
        bytes -= n;
    }
    return b << 16 | a;
}

#if defined(__PCLMUL__)
const bool HAS_PCLMUL = __builtin_cpu_supports("pclmul");

// Multiplies both halves of `x` by the folding constants in `k` (x's low
// half by k's low, high by high) and adds the products: `x` moved 512 or
// 128 bits further along the message, modulo the CRC polynomial.
inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// CRC-32 by folding 64 bytes at a time with carry-less multiplication,
// then 16, down to 16 bytes whose CRC (and the last bytes') the table
// gives. The constants are x^(n) mod P for the folding distances, bit
// reflected as the CRC is.
std::uint32_t crcFolded(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes) {
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
    data += 64;
    bytes -= 64;
    const __m128i k512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; bytes >= 64; data += 64, bytes -= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(data));
        x1 = _mm_xor_si128(fold(x1, k512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(data + 48));
    }
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    for (; bytes >= 16; data += 16, bytes -= 16) x = _mm_xor_si128(fold(x, k128), load(data));
    // The 16 bytes left stand for everything so far, with the register
    // already applied: their CRC from a zero register is the state.
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    const uLong state = ::crc32(0xFFFFFFFFul, rest, 16);
    return static_cast<std::uint32_t>(::crc32(state, data, static_cast<uInt>(bytes)));
}
#endif

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes) {
#if defined(__PCLMUL__)
    if (HAS_PCLMUL && bytes >= 64) return crcFolded(crc, data, bytes);
#endif
    uLong c = crc;
    for (; bytes > 0;) {
        const std::size_t n = std::min<std::size_t>(bytes, 1u << 30);
        c = ::crc32(c, data, static_cast<uInt>(n));
        data += n;
        bytes -= n;
    }
    return static_cast<std::uint32_t>(c);
}

// A bit for each position i in [at, at + 32): data[i] == data[i - 1].
inline std::uint64_t sameAsBefore(const std::uint8_t* data, std::size_t at) {
#if defined(__AVX2__)
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at - 1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, w)));
#else
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at - 1));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 15));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, w0))) |
           static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, w1))) << 16;
#endif
}

// A run starts at p when data[p], data[p + 1] and data[p + 2] each equal
// the byte before: three set bits in a row of the masks above, looked for
// 32 positions at a time with the next 32 positions' bits beside them.
std::size_t findRun(const std::uint8_t* data, std::size_t from, std::size_t end) {
    std::size_t p = from;
    if (p + 64 <= end) {
        std::uint64_t next = sameAsBefore(data, p);
        for (; p + 64 <= end; p += 32) {
            const std::uint64_t now = next;
            next = sameAsBefore(data, p + 32);
            const std::uint64_t same = now | next << 32;
            const std::uint64_t starts = same & same >> 1 & same >> 2 & 0xFFFFFFFFu;
            if (starts) return p + static_cast<std::size_t>(__builtin_ctzll(starts));
        }
    }
    for (; p + 2 < end; ++p)
        if (data[p - 1] == data[p] && data[p] == data[p + 1] && data[p + 1] == data[p + 2]) return p;
    return end;
}

}  // namespace

const Table& QUORVANE_PNG_TABLE() {
    static const Table table{paeth, adler32, crc32, findRun};
    return table;
}

}  // namespace image_util::png_kernels
