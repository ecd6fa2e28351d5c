// The PNG kernels' plain versions and the choice of level.
#include "png_kernels.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace image_util {

namespace {

// The PNG standard's Paeth predictor of a byte from the one to its left
// (a), above (b) and above-left (c).
inline int paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

}  // namespace

namespace png_kernels {

const Table& tableFor(Isa isa) {
    requireIsa(isa);
#if defined(QUORVANE_X86_LEVELS)
    if (isa == Isa::Avx512) return avx512Table();
    if (isa == Isa::Avx2) return avx2Table();
#endif
    return baselineTable();
}

}  // namespace png_kernels

namespace {

const png_kernels::Table& chosenTable() {
    static const png_kernels::Table& table = png_kernels::tableFor(chosenIsa());
    return table;
}

}  // namespace

void paethFilterPlain(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0;
        const int c = i >= 3 ? prev[i - 3] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(a, prev[i], c));
    }
}

namespace {

void paethWith(const png_kernels::Table& table, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
               std::size_t bytes) {
    // The first pixel has no left neighbour: a and c are 0, so the
    // predictor is the byte above.
    const std::size_t first = std::min<std::size_t>(bytes, 3);
    for (std::size_t i = 0; i < first; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    if (bytes > 3) table.paeth(row, prev, out, bytes);
}

}  // namespace

void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
    paethWith(chosenTable(), row, prev, out, bytes);
}

void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes, Isa isa) {
    paethWith(png_kernels::tableFor(isa), row, prev, out, bytes);
}

std::uint32_t adler32Plain(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes) {
    constexpr std::uint32_t BASE = 65521;
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    for (std::size_t i = 0; i < bytes; ++i) {
        a = (a + data[i]) % BASE;
        b = (b + a) % BASE;
    }
    return b << 16 | a;
}

std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes) {
    return chosenTable().adler32(adler, data, bytes);
}

std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes, Isa isa) {
    return png_kernels::tableFor(isa).adler32(adler, data, bytes);
}

std::uint32_t adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t bytesB) {
    // zlib's combination, done with 64-bit lengths: a = a1 + a2 - 1 and
    // b = b1 + b2 + len2 * a1 - len2 (mod 65521).
    constexpr std::uint64_t BASE = 65521;
    const std::uint64_t rem = bytesB % BASE;
    const std::uint64_t a1 = adlerA & 0xFFFF, b1 = adlerA >> 16, a2 = adlerB & 0xFFFF, b2 = adlerB >> 16;
    const std::uint64_t a = (a1 + a2 + BASE - 1) % BASE;
    const std::uint64_t b = (b1 + b2 + rem * a1 + BASE - rem) % BASE;
    return static_cast<std::uint32_t>(b << 16 | a);
}

std::uint32_t crc32Plain(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes) {
    // Bit by bit, from the definition: reflected polynomial 0xEDB88320,
    // register preset to all ones and inverted at the end.
    std::uint32_t c = ~crc;
    for (std::size_t i = 0; i < bytes; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes) {
    return chosenTable().crc32(crc, data, bytes);
}

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes, Isa isa) {
    return png_kernels::tableFor(isa).crc32(crc, data, bytes);
}

std::size_t findRunPlain(const std::uint8_t* data, std::size_t from, std::size_t end) {
    for (std::size_t p = from; p + 2 < end; ++p)
        if (data[p - 1] == data[p] && data[p] == data[p + 1] && data[p + 1] == data[p + 2]) return p;
    return end;
}

std::size_t findRun(const std::uint8_t* data, std::size_t from, std::size_t end) {
    return chosenTable().findRun(data, from, end);
}

std::size_t findRun(const std::uint8_t* data, std::size_t from, std::size_t end, Isa isa) {
    return png_kernels::tableFor(isa).findRun(data, from, end);
}

}  // namespace image_util
