// The engine's inner loops, built once per instruction set level (see
// isa.hpp) from the one source, engine_kernels.cpp; the engine picks a
// table at first use. Every build does the same IEEE operations in the same
// order (no contraction into fused multiply-add anywhere), so the level
// changes how many doubles an instruction holds, never a result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "array_trig.hpp"
#include "expr_tree.hpp"
#include "isa.hpp"

namespace image_util::kernels {

// How an instruction's operands are laid out over the elements it computes:
// both vectors (also every unary operator), vector and scalar, scalar and
// vector. A row-only value is one scalar along a tile; a constant is one
// scalar everywhere.
enum class Shape : std::uint8_t { VV, VS, SV };

constexpr std::uint8_t opcode(Op op, Shape shape) {
    return static_cast<std::uint8_t>(static_cast<int>(op) * 3 + static_cast<int>(shape));
}

struct Table {
    // d[i] = op(a[i] or sa, b[i] or sb) for i < n, the operator and shapes
    // given by `code`; sine and cosine come from `trig`. `d` may be `a` or
    // `b`. An unknown code does nothing.
    void (*run)(std::uint8_t code, std::size_t n, double* d, const double* a, const double* b, double sa, double sb,
                const ArrayTrig& trig);
    // A tile's three channels to 8 bits, as quantise() does, interleaved:
    // rgb[i * 3 + ch] for i < n from channels[ch][i], or from values[ch]
    // everywhere when channels[ch] is null.
    void (*quantise)(const double* const channels[3], const double values[3], std::size_t n, std::uint8_t* rgb);
};

const Table& baselineTable();
const Table& avx2Table();
const Table& avx512Table();

// The table for `isa`. Throws std::runtime_error when this processor lacks
// it.
const Table& tableFor(Isa isa);

}  // namespace image_util::kernels
