// The candidate sheet: 16 cells of 200 x 200, drawn as New Image would
// draw their seeds. Prints the median and 95th percentile over a number of
// sheets (each sheet continues the generator, as Page Down does), and, in
// the same run, the same seeds found the way New Image finds them one at a
// time: every candidate rendered whole at 800 x 800 and its encoded size
// judged, then its cell rendered; and the sheet's plain one-by-one form.
//
//     build/bench/sheet_bench [sheets]        (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_stats.hpp"
#include "expr_tree.hpp"
#include "new_seeds.hpp"
#include "png_size.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "render.hpp"

using namespace image_util;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// New Image's way: whole pictures, judged whole.
std::vector<double> oneAtATime(Mt19937& rng) {
    std::vector<double> seeds;
    while (seeds.size() < SHEET_CELLS) {
        const double seed = drawNewSeed(rng);
        const Picture whole = engineRender(seed, NEW_IMAGE_SIZE, NEW_IMAGE_SIZE, FULL_WINDOW, rng);
        if (!encodedSizeExceeds(whole, PLAIN_PICTURE_BYTES)) continue;
        Mt19937 cell;
        engineRender(seed, SHEET_CELL_SIZE, SHEET_CELL_SIZE, FULL_WINDOW, cell);
        seeds.push_back(seed);
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("load before: %s\n", load().c_str());
    Mt19937 sheetRng, pressRng;
    growTree(0.0001, sheetRng);
    growTree(0.0001, pressRng);
    Mt19937 plainRng = sheetRng;
    std::vector<double> sheetMs, plainMs, pressMs;
    double sheetCpu = 0, plainCpu = 0, pressCpu = 0;
    for (int i = 0; i < sheets; ++i) {
        auto t0 = Clock::now();
        double c0 = cpuMs();
        const std::vector<SheetCell> cells = drawSheet(sheetRng, SHEET_CELLS, {});
        sheetMs.push_back(ms(Clock::now() - t0));
        sheetCpu += cpuMs() - c0;
        t0 = Clock::now();
        c0 = cpuMs();
        drawSheetOneByOne(plainRng, SHEET_CELLS, {});
        plainMs.push_back(ms(Clock::now() - t0));
        plainCpu += cpuMs() - c0;
        t0 = Clock::now();
        c0 = cpuMs();
        const std::vector<double> seeds = oneAtATime(pressRng);
        pressMs.push_back(ms(Clock::now() - t0));
        pressCpu += cpuMs() - c0;
        for (std::size_t k = 0; k < seeds.size(); ++k)
            if (seeds[k] != cells[k].seed) {
                std::fprintf(stderr, "sheet %d cell %zu: %.17g, New Image drew %.17g\n", i, k, cells[k].seed, seeds[k]);
                return 1;
            }
    }
    std::printf("sheets of %d cells at %d x %d, %d sheets\n", SHEET_CELLS, SHEET_CELL_SIZE, SHEET_CELL_SIZE, sheets);
    const double n = sheets;
    std::printf("  candidate sheet      median %7.1f ms   p95 %7.1f ms   processor %7.1f ms a sheet\n",
                percentile(sheetMs, 0.5), percentile(sheetMs, 0.95), sheetCpu / n);
    std::printf("  one by one (plain)   median %7.1f ms   p95 %7.1f ms   processor %7.1f ms a sheet\n",
                percentile(plainMs, 0.5), percentile(plainMs, 0.95), plainCpu / n);
    std::printf("  one at a time (800)  median %7.1f ms   p95 %7.1f ms   processor %7.1f ms a sheet\n",
                percentile(pressMs, 0.5), percentile(pressMs, 0.95), pressCpu / n);
    std::printf("  ratio of medians     %.2f\n", percentile(pressMs, 0.5) / percentile(sheetMs, 0.5));
    std::printf("load after: %s\n", load().c_str());
}
