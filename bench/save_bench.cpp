// Save Image's render and encode, whole picture first (the older way)
// against runs of rows streamed to the encoder (what the window does now,
// so that a save shows progress and can be cancelled), at several run
// lengths. Runs alternate, so that a machine's changing load falls on all
// of them alike.
//
//   build/bench/save_bench [size] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "random.hpp"
#include "render.hpp"

using namespace image_util;

namespace {

double seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::max(16, std::atoi(argv[1])) : 2560;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string path = (std::filesystem::temp_directory_path() / "quorvane-save-bench.png").string();
    const double seeds[] = {62.9, 31.9435, 12.5};
    const ZoomWindow window = FULL_WINDOW;
    Mt19937 rng;

    struct Way {
        const char* name;
        std::function<void(double)> save;
        std::vector<double> times;
    };
    std::vector<Way> ways = {
        {"whole picture, then encode", [&](double s) { renderToPng(s, path, size, size, window, rng, false, {}); }, {}},
        {"runs of 64 rows", [&](double s) { renderPngBands(s, path, size, window, rng, false, {}, {}, 64); }, {}},
        {"runs of 256 rows", [&](double s) { renderPngBands(s, path, size, window, rng, false, {}, {}, 256); }, {}},
        {"runs of 1024 rows", [&](double s) { renderPngBands(s, path, size, window, rng, false, {}, {}, 1024); }, {}},
    };
    for (int round = 0; round < rounds; ++round)
        for (Way& way : ways) {
            double total = 0;
            for (double s : seeds) total += seconds([&] { way.save(s); });
            way.times.push_back(total);
        }
    std::printf("Save of %d x %d, seeds 62.9, 31.9435, 12.5 together, median of %d rounds:\n", size, size, rounds);
    for (const Way& way : ways) std::printf("  %-28s %7.3f s\n", way.name, median(way.times));
    std::filesystem::remove(path);
    return 0;
}
