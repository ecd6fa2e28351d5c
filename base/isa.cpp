/*
 * Ranks the processor against the levels and settles which one the program uses. The widest level
 * comes from CPU feature checks, a requested name is matched against the names isaName gives, and
 * the choice is kept for the life of the process. Comparisons with > rely on the enumerators
 * running from narrowest to widest.
 */
#include "isa.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace image_util {

const char* isaName(Isa isa) {
    switch (isa) {
        case Isa::Baseline: return "baseline";
        case Isa::Avx2: return "avx2";
        case Isa::Avx512: return "avx512";
    }
    return "unknown";
}

Isa widestIsa() {
#if defined(QUORVANE_X86_LEVELS)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // AVX-512F without AVX2 and FMA does not count: the answer is then Baseline.
    if (avx2 && __builtin_cpu_supports("avx512f")) return Isa::Avx512;
    if (avx2) return Isa::Avx2;
#endif
    return Isa::Baseline;
}

Isa resolveIsa(const char* requested, Isa widest) {
    if (!requested || !*requested) return widest;
    for (Isa isa : ALL_ISAS) {
        if (std::strcmp(requested, isaName(isa)) != 0) continue;
        if (isa > widest)
            throw std::runtime_error(std::string("QUORVANE_ISA=") + requested + ": this processor runs at most " +
                                     isaName(widest));
        return isa;
    }
    throw std::runtime_error(std::string("QUORVANE_ISA=") + requested +
                             ": not an instruction set level (baseline, avx2 or avx512)");
}

Isa chosenIsa() {
    // A throw leaves the static uninitialised, so the next call reads the variable again.
    static const Isa chosen = resolveIsa(std::getenv("QUORVANE_ISA"), widestIsa());
    return chosen;
}

void requireIsa(Isa isa) {
    if (isa > widestIsa())
        throw std::runtime_error(std::string("instruction set level ") + isaName(isa) +
                                 ": this processor runs at most " + isaName(widestIsa()));
}

}  // namespace image_util
