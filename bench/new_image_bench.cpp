// Time from a click on New Image to the picture on screen, through the real
// window on Qt's offscreen platform: seed draw, state file writes, render,
// encode, size check, grid, decode and display. The generator is keyed the
// same way in every run, so every run times the same seeds.
//
//   build/bench/new_image_bench [clicks]
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "random.hpp"
#include "bench_home.hpp"
#include "state_file.hpp"
#include "window.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    const fs::path work = enterBenchHome("quorvane-new-image-bench");

    quorvane::start_up();
    const auto window = quorvane::build_window();
    window->root->show();
    // The same seeds in every run: the first draw would otherwise depend on
    // the generator's start-up state (and every later one on the first).
    image_util::sharedGenerator().seedFromKey(20261216);

    std::vector<double> ms;
    for (int i = 0; i < clicks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(window->newImageButton, Qt::LeftButton);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("New Image, click to picture shown, %d clicks: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n",
                clicks, ms[ms.size() / 2], ms.front(), ms.back());
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return 0;
}
