// Prints the seeds New Image draws after a render of 0.0001, each drawn
// right after rendering the previous one: the benchmarks' corpus, one
// NumberText a line.
//
//   drawn-seeds [N]      (default 12)
#include <cstdio>
#include <exception>

#include "engine.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "render.hpp"

using namespace image_util;

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? static_cast<int>(parseInteger(argv[1], "count", 1, 100000)) : 12;
        Mt19937 rng;
        double seed = 0.0001;
        for (int i = 0; i < count; ++i) {
            Picture unused = engineRender(seed, 1, 1, FULL_WINDOW, rng);  // New Image renders, then draws
            seed = drawNewSeed(rng);
            std::printf("%s\n", NumberText(seed).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drawn-seeds: %s\n", e.what());
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
