// Live navigation, from input event to exact frame painted: a recorded
// gesture of wheel turns and drags replayed on the real window (Qt's
// offscreen platform) over the benchmark seeds, at 800 x 800 in the window
// and at 1920 x 1080 in the full-screen view. Each event is sent, the event
// loop runs until the exact frame of that event is on screen, the widget
// is painted, and the time is taken. Then, with --memory, the gesture is
// repeated for 10,000 events and the resident memory compared.
//
//   build/bench/live_nav_bench [--seeds N] [--memory]
//   QUORVANE_ISA=baseline|avx2|avx512 build/bench/live_nav_bench
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "actions.hpp"
#include "engine.hpp"
#include "isa.hpp"
#include "live_navigation.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "render.hpp"
#include "bench_home.hpp"
#include "bench_stats.hpp"
#include "state_file.hpp"
#include "window.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One recorded input event, its position as a part of the frame's width
// and height.
struct Event {
    enum Kind { Wheel, Press, Move, Release } kind;
    double x, y;
    int delta = 0;
    bool ctrl = false;
};

// The gesture: zooming in and out at moving pointers, touchpad eighths,
// Ctrl steps and three drags; 626 events.
std::vector<Event> recordedGesture() {
    std::vector<Event> g;
    const auto wheels = [&](int n, double x0, double y0, double x1, double y1, int delta, bool ctrl = false) {
        for (int i = 0; i < n; ++i) {
            const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0;
            g.push_back({Event::Wheel, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, delta, ctrl});
        }
    };
    const auto dragAlong = [&](double x0, double y0, double x1, double y1, double bend) {
        g.push_back({Event::Press, x0, y0});
        for (int i = 1; i <= 80; ++i) {
            const double t = i / 80.0;
            g.push_back({Event::Move, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t + bend * t * (1 - t)});
        }
        g.push_back({Event::Release, x1, y1});
    };
    wheels(60, 0.5, 0.5, 0.62, 0.41, 120);
    dragAlong(0.5, 0.5, 0.2, 0.7, 0.3);
    wheels(40, 0.3, 0.6, 0.3, 0.6, 24);
    wheels(60, 0.8, 0.2, 0.4, 0.5, -120);
    dragAlong(0.3, 0.3, 0.75, 0.6, -0.2);
    for (int i = 0; i < 100; ++i) g.push_back({Event::Wheel, 0.45, 0.55, i % 4 == 3 ? -120 : 120, i % 2 == 0});
    wheels(60, 0.7, 0.2, 0.5, 0.5, 120);
    dragAlong(0.6, 0.6, 0.35, 0.4, 0.1);
    wheels(60, 0.5, 0.5, 0.5, 0.5, -120);
    return g;
}

// The seeds New Image draws after a render of 0.0001, as drawn-seeds and
// numpy_compare.py use them.
std::vector<double> benchmarkSeeds(int count) {
    std::vector<double> seeds;
    image_util::Mt19937 rng;
    double seed = 0.0001;
    for (int i = 0; i < count; ++i) {
        image_util::Picture unused = image_util::engineRender(seed, 1, 1, image_util::FULL_WINDOW, rng);
        seed = image_util::drawNewSeed(rng);
        seeds.push_back(seed);
    }
    return seeds;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Replay {
    quorvane::Window& w;
    QWidget* target;
    QSize frame;        // device pixels
    std::vector<double> ms;
    std::uint64_t shownId = 0;

    void send(QEvent& e) { QApplication::sendEvent(target, &e); }

    // Sends `e`; when it asked for a frame, waits for the exact frame on
    // screen, paints, and records the time.
    void play(const Event& e, bool record) {
        const QPointF at(e.x * target->width(), e.y * target->height());
        const QPointF global = target->mapToGlobal(at);
        const std::uint64_t before = shownId;
        const auto start = Clock::now();
        switch (e.kind) {
            case Event::Wheel: {
                QWheelEvent event(at, global, QPoint(), QPoint(0, e.delta), Qt::NoButton,
                                  e.ctrl ? Qt::ControlModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
                send(event);
                break;
            }
            case Event::Press:
            case Event::Move:
            case Event::Release: {
                const QEvent::Type type = e.kind == Event::Press ? QEvent::MouseButtonPress
                                          : e.kind == Event::Move ? QEvent::MouseMove
                                                                  : QEvent::MouseButtonRelease;
                QMouseEvent event(type, at, global, e.kind == Event::Move ? Qt::NoButton : Qt::LeftButton,
                                  e.kind == Event::Release ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                send(event);
                break;
            }
        }
        if (!w.live->framePending()) return;  // no new view
        while (w.live->framePending() || shownId == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        target->repaint();
        if (record) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
};

void report(const char* what, const std::vector<double>& ms, std::uint64_t previews) {
    std::printf("%-34s %6zu frames  median %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %7.2f ms  previews %llu\n", what,
                ms.size(), percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()), static_cast<unsigned long long>(previews));
}

// One seed's frames: those from `first` on.
void reportSeed(double seed, const std::vector<double>& ms, std::size_t first) {
    const std::vector<double> mine(ms.begin() + static_cast<std::ptrdiff_t>(first), ms.end());
    if (mine.empty()) return;
    std::printf("  seed %-8s median %6.2f ms  p95 %6.2f ms\n", image_util::NumberText(seed).c_str(),
                percentile(mine, 0.5), percentile(mine, 0.95));
    std::fflush(stdout);
}

// Waits until the gesture has settled.
void settle(quorvane::Window& w) {
    while (!w.live->idle()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seedCount = 12;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) seedCount = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--memory")) memory = true;
    }

    const fs::path work = enterBenchHome("quorvane-live-nav-bench");

    try {
        quorvane::start_up();
        const auto w = quorvane::build_window();
        w->root->show();
        const std::vector<Event> gesture = recordedGesture();
        const std::vector<double> seeds = benchmarkSeeds(seedCount);
        std::printf("instruction set level %s, %zu events a gesture, %zu seeds\n",
                    image_util::isaName(image_util::chosenIsa()), gesture.size(), seeds.size());

        const auto goTo = [&](double seed) {
            quorvane::run_action(*w, "Go to", [&] { quorvane::go_to(*w, image_util::NumberText(seed)); });
            settle(*w);
        };

        // The window, 800 x 800.
        Replay window{*w, w->image, QSize(800, 800), {}, 0};
        const std::uint64_t previewsBefore = w->live->previewsShown();
        w->live->exactFrameShown = [&](const image_util::Frame& f) { window.shownId = f.id; };
        for (const double seed : seeds) {
            goTo(seed);
            const std::size_t first = window.ms.size();
            for (const Event& e : gesture) window.play(e, true);
            settle(*w);
            reportSeed(seed, window.ms, first);
        }
        report("window 800 x 800, event to painted", window.ms, w->live->previewsShown() - previewsBefore);

        // Full screen at 1920 x 1080.
        w->live->toggleFullScreen();
        quorvane::FullScreenView* full = w->live->fullScreenView();
        full->showNormal();
        full->resize(1920, 1080);
        settle(*w);
        Replay wide{*w, full, full->deviceSize(), {}, 0};
        const std::uint64_t widePreviewsBefore = w->live->previewsShown();
        w->live->exactFrameShown = [&](const image_util::Frame& f) { wide.shownId = f.id; };
        char name[80];
        std::snprintf(name, sizeof name, "full screen %d x %d, event to painted", wide.frame.width(),
                      wide.frame.height());
        for (const double seed : seeds) {
            w->live->toggleFullScreen();  // leave, go to the seed, come back
            goTo(seed);
            w->live->toggleFullScreen();
            full = w->live->fullScreenView();
            full->showNormal();
            full->resize(1920, 1080);
            wide.target = full;
            settle(*w);
            const std::size_t first = wide.ms.size();
            for (const Event& e : gesture) wide.play(e, true);
            settle(*w);
            reportSeed(seed, wide.ms, first);
        }
        report(name, wide.ms, w->live->previewsShown() - widePreviewsBefore);
        w->live->toggleFullScreen();

        if (memory) {
            goTo(seeds.front());
            Replay again{*w, w->image, QSize(800, 800), {}, 0};
            w->live->exactFrameShown = [&](const image_util::Frame& f) { again.shownId = f.id; };
            long afterFirst = 0;
            int events = 0;
            while (events < 10000) {
                for (const Event& e : gesture) {
                    again.play(e, false);
                    if (++events == 1000) afterFirst = residentKiB();
                    if (events == 10000) break;
                }
            }
            settle(*w);
            std::printf("resident memory after 1,000 events %ld KiB, after 10,000 events %ld KiB\n", afterFirst,
                        residentKiB());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live_nav_bench: %s\n", e.what());
        return 1;
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return 0;
}
