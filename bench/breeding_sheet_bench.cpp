// The sheet of 16 children (B) beside the candidate sheet (V), from the key
// press to the last cell drawn, through the real window on Qt's offscreen
// platform. Each round presses V and times its sheet, chooses one of its
// seeds (not timed), then presses B on that picture and times the sheet of
// its children, so that every children sheet has a parent never bred
// before in the run; then chooses one of those children (not timed) and
// times the sheet of its children, the children of a bred picture. The shared generator is keyed the same way in every
// run, so every run times the same seeds and children. Prints the median
// and 95th percentile of each, and the processor time a sheet.
//
//     build/bench/breeding_sheet_bench [sheets]     (default 20)
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_home.hpp"
#include "bench_stats.hpp"
#include "library_ui.hpp"
#include "long_work.hpp"
#include "random.hpp"
#include "sheet_widget.hpp"
#include "state_file.hpp"
#include "view_texts.hpp"
#include "window.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Timed {
    std::vector<double> ms;
    double cpu = 0;
};

// Presses `key` and waits until its sheet is open with all 16 cells, the
// window no longer busy and the painting it asked for done.
bool timeSheet(quorvane::Window& w, Qt::Key key, Timed& into) {
    const auto t0 = Clock::now();
    const double c0 = cpuMs();
    QTest::keyClick(w.root.get(), key);
    const bool done = QTest::qWaitFor(
        [&] {
            return !quorvane::busy(w) && quorvane::sheet_open(w) && w.library->sheet->filledCells() == 16;
        },
        120000);
    QCoreApplication::processEvents();  // the last cell painted
    into.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    into.cpu += cpuMs() - c0;
    return done;
}

void print(const char* name, const Timed& t) {
    std::printf("  %-18s median %7.1f ms   p95 %7.1f ms   processor %7.1f ms a sheet\n", name,
                percentile(t.ms, 0.5), percentile(t.ms, 0.95), t.cpu / static_cast<double>(t.ms.size()));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path work = enterBenchHome("quorvane-breeding-sheet-bench");

    quorvane::start_up();
    const auto window = quorvane::build_window();
    window->root->show();
    window->root->activateWindow();
    if (!QTest::qWaitForWindowActive(window->root.get())) {
        std::fprintf(stderr, "the window never became active\n");
        return 1;
    }
    image_util::sharedGenerator().seedFromKey(20261218);
    std::printf("load before: %s\n", load().c_str());

    Timed candidates, children, grandchildren;
    int failed = 0;
    for (int i = 0; i < sheets; ++i) {
        if (!timeSheet(*window, Qt::Key_V, candidates)) {
            std::fprintf(stderr, "candidate sheet %d: %d cells filled\n", i, window->library->sheet->filledCells());
            ++failed;
        }
        // A candidate becomes the parent: cell i mod 16, by its key.
        QTest::keyClick(window->root.get(), static_cast<Qt::Key>(quorvane::SHEET_KEYS[i % 16]));
        const auto closed = [&] { return !quorvane::busy(*window) && !quorvane::sheet_open(*window); };
        if (!QTest::qWaitFor(closed, 60000)) {
            std::fprintf(stderr, "candidate sheet %d: key %c chose nothing\n", i, quorvane::SHEET_KEYS[i % 16]);
            ++failed;
        }
        if (!timeSheet(*window, Qt::Key_B, children)) {
            std::fprintf(stderr, "children of %s: %d cells filled; %s\n",
                         image_util::viewText(window->explorer.currentView()).c_str(),
                         window->library->sheet->filledCells(),
                         window->library->sheet->titleLabel()->text().toStdString().c_str());
            ++failed;
        }
        // One of the children becomes the parent of the next sheet: the
        // children of a bred picture.
        QTest::keyClick(window->root.get(), static_cast<Qt::Key>(quorvane::SHEET_KEYS[(i + 5) % 16]));
        if (!QTest::qWaitFor(closed, 60000)) {
            std::fprintf(stderr, "children sheet %d: key %c chose nothing\n", i, quorvane::SHEET_KEYS[(i + 5) % 16]);
            ++failed;
        }
        if (!timeSheet(*window, Qt::Key_B, grandchildren)) {
            std::fprintf(stderr, "children of %s never filled\n",
                         image_util::viewText(window->explorer.currentView()).c_str());
            ++failed;
        }
        QTest::keyClick(window->root.get(), Qt::Key_Escape);
        if (!QTest::qWaitFor(closed, 60000)) {
            std::fprintf(stderr, "sheet %d: Esc left it open\n", i);
            ++failed;
        }
    }
    std::printf("sheets of 16 cells at 200 x 200, key press to last cell drawn, %d of each\n", sheets);
    print("candidates (V)", candidates);
    print("children (B)", children);
    print("grandchildren (B)", grandchildren);
    std::printf("  ratio of medians (B / V) %.2f\n", percentile(children.ms, 0.5) / percentile(candidates.ms, 0.5));
    std::printf("load after: %s\n", load().c_str());
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    if (failed > 0) {
        std::fprintf(stderr, "%d sheets never filled their 16 cells\n", failed);
        return 1;
    }
    return 0;
}
