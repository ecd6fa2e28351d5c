/*
 * Runs work on a second thread while a nested event loop keeps the window responsive. The worker
 * reports through atomics, which a timer on the window's thread polls to update the progress bar
 * and to notice the end. Cancelling only sets a flag that the work sees at its next progress call.
 * The worker is joined and the window restored before an error is passed on.
 */
#include "long_work.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>

#include "window.hpp"

namespace quorvane {

bool busy(const Window& w) { return w.busy; }

void long_work(Window& w, const char* name, const std::function<void(const image_util::Progress&)>& work) {
    if (w.busy) throw std::logic_error(std::string(name) + ": refused while other long work runs");

    // Shared with the worker: only atomics, and `failure`, which the
    // window's thread reads only after joining it.
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::atomic<long long> done{0};
    std::atomic<long long> total{0};
    std::exception_ptr failure;
    const image_util::Progress progress = [&](long long d, long long t) {
        done = d;
        total = t;
        return !cancel.load();
    };

    w.busy = true;
    // Refers to a local flag, so it must be cleared before this function returns.
    w.cancelLongWork = [&cancel] { cancel = true; };
    update_enabled(w);
    QApplication::changeOverrideCursor(Qt::BusyCursor);

    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        try {
            work(progress);
        } catch (...) {
            failure = std::current_exception();
        }
        // Set last, after a failure too, since the polling loop ends on it.
        finished = true;
    });

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(PROGRESS_POLL_MS);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished) {
            loop.quit();
            return;
        }
        if (clock.elapsed() < PROGRESS_DELAY_MS) return;
        const long long t = total, d = done;
        QProgressBar* bar = w.progressBar;
        // Tenths of a percent: 250 of 2000 gives 125, shown as 12 %. A total of zero, as before
        // the first report, gives 0.
        const int permille = t > 0 ? static_cast<int>(d * 1000 / t) : 0;
        bar->setValue(permille);
        // The text stands beside the bar, never under its chunk.
        w.progressText->setText(QString("%1: %2 %  (Esc cancels)").arg(name).arg(permille / 10));
        if (!bar->isVisible()) {
            const int y = resolution - bar->height();
            w.progressText->setGeometry(0, y, resolution - PROGRESS_BAR_WIDTH, bar->height());
            bar->move(resolution - PROGRESS_BAR_WIDTH, y);
            w.progressText->show();
            w.progressText->raise();
            bar->show();
            bar->raise();
        }
    });
    poll.start();
    if (!finished) loop.exec();
    poll.stop();
    // The loop also ends when the program is quitting: then the work is
    // asked to stop rather than waited for.
    if (!finished) cancel = true;
    // The work's callbacks use this function's locals, so the thread must end before they do.
    worker.join();

    w.progressBar->hide();
    w.progressText->hide();
    w.progressBar->setValue(0);
    w.cancelLongWork = nullptr;
    w.busy = false;
    update_enabled(w);
    QApplication::changeOverrideCursor(Qt::WaitCursor);
    // Rethrown only now, so that the controls and cursor are restored on failure and cancel as
    // well.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvane
