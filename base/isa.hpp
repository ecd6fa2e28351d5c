// Which of the processor's instruction sets the engine uses.
//
// The engine's kernels and its sine and cosine are built for three levels of
// x86-64: plain x86-64 (SSE2, two doubles per instruction), AVX2 with FMA
// (four) and AVX-512 (eight). All three compute the same bits, so the level
// only decides speed. One is chosen at first use: the widest this processor
// runs, or the one the environment variable QUORVANE_ISA names ("baseline",
// "avx2" or "avx512"), to reproduce another machine's run or to test one
// level against another. Other processors have the baseline only.
#pragma once

#include <cstdint>

namespace image_util {

enum class Isa : std::uint8_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };

inline constexpr Isa ALL_ISAS[] = {Isa::Baseline, Isa::Avx2, Isa::Avx512};

// "baseline", "avx2" or "avx512": the names QUORVANE_ISA takes.
const char* isaName(Isa isa);

// The widest level this processor runs: AVX-512 needs AVX-512F, AVX2 and
// FMA; AVX2 needs AVX2 and FMA.
Isa widestIsa();

// The level asked for by `requested`, the value of QUORVANE_ISA (null or
// empty: not set, then `widest`), on a processor whose widest level is
// `widest`. Throws std::runtime_error naming the variable, the value and the
// reason for a name that is not a level or a level above `widest`.
Isa resolveIsa(const char* requested, Isa widest);

// resolveIsa(QUORVANE_ISA, widestIsa()), decided at the first call that
// succeeds and kept; until then every call throws as resolveIsa does.
Isa chosenIsa();

// Throws std::runtime_error when this processor lacks `isa`.
void requireIsa(Isa isa);

}  // namespace image_util
