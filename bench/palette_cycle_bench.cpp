// Colour cycling on screen: the time of one frame of the turning palette in
// the real window offscreen, at 800 x 800 with the grid on: the kept
// luminance mapped through the gradient, the grid drawn, the picture put on
// the label. Nothing is evaluated again. Prints the median, the 95th
// percentile and the slowest over a number of frames (argument; default
// 2560, ten turns), for a few seeds and palettes.
//
//     build/bench/palette_cycle_bench [FRAMES]
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "actions.hpp"
#include "bench_home.hpp"
#include "colour_cycling.hpp"
#include "window.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2560;
    enterBenchHome("quorvane-palette-cycle-bench");
    quorvane::start_up();
    const auto w = quorvane::build_window();
    w->root->show();
    if (!QTest::qWaitForWindowExposed(w->root.get())) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::printf("%-10s %-8s %8s %10s %10s %10s\n", "view", "palette", "frames", "median ms", "p95 ms", "max ms");
    for (const char* view : {"62.9", "31.9435@3,3,6,6"}) {
        for (const char* palette : {"1", "7"}) {
            quorvane::go_to(*w, std::string(view) + ";palette=" + palette);
            w->cycling->yKey(false);  // prepares the gradient and starts the clock
            std::vector<double> ms;
            ms.reserve(static_cast<std::size_t>(frames));
            for (int k = 0; k < frames; ++k) {
                const auto start = Clock::now();
                w->cycling->showStep(k);
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            w->cycling->stop();
            std::sort(ms.begin(), ms.end());
            std::printf("%-10.10s %-8s %8d %10.3f %10.3f %10.3f\n", view, palette, frames, ms[ms.size() / 2],
                        ms[ms.size() * 95 / 100], ms.back());
        }
    }
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    return 0;
}
