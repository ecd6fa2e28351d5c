#include "long_work.hpp"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <stdexcept>
#include <utility>

#include "actions.hpp"
#include "window.hpp"

namespace quorvane {

LongWork::LongWork(Window& w, QObject* parent) : QObject(parent), w_(w) {
    delay_.setSingleShot(true);
    connect(&delay_, &QTimer::timeout, this, [this] {
        shown_ = true;
        showProgress();
    });
    // Signals of the worker thread reach the window's thread through its
    // event queue, in the order they were sent.
    connect(this, &LongWork::progressed, this,
            [this](int permille) {
                permille_ = permille;
                if (shown_) showProgress();
            },
            Qt::QueuedConnection);
    connect(this, &LongWork::workReturned, this, &LongWork::finish, Qt::QueuedConnection);
}

LongWork::~LongWork() {
    if (cursorUp_) QApplication::restoreOverrideCursor();
    if (!worker_.joinable()) return;
    cancel_ = true;
    worker_.join();
}

void LongWork::start(const std::string& name, Work work, std::function<void()> then) {
    if (running()) throw std::logic_error(name + ": refused while other long work runs");
    name_ = name;
    then_ = std::move(then);
    cancel_ = false;
    failure_ = nullptr;
    permille_ = 0;
    shown_ = false;

    w_.busy = true;
    update_enabled(w_);
    // The busy cursor goes up once the action that started the work has
    // returned and taken its own wait cursor down (a posted call runs after
    // that, and before the work's own signals, which are posted later).
    QMetaObject::invokeMethod(
        this,
        [this] {
            QApplication::setOverrideCursor(Qt::BusyCursor);
            cursorUp_ = true;
        },
        Qt::QueuedConnection);
    delay_.start(PROGRESS_DELAY_MS);

    worker_ = std::thread([this, work = std::move(work)] {
        int last = -1;
        const image_util::Progress progress = [this, &last](long long done, long long total) {
            const int permille = total > 0 ? static_cast<int>(done * 1000 / total) : 0;
            // Only changes are sent: a thousand signals at most, however
            // often the work reports.
            if (permille != last) {
                last = permille;
                emit progressed(permille, QPrivateSignal());
            }
            return !cancel_.load();
        };
        try {
            work(progress);
        } catch (...) {
            failure_ = std::current_exception();
        }
        emit workReturned(QPrivateSignal());
    });
}

void LongWork::showProgress() {
    QProgressBar* bar = w_.progressBar;
    bar->setValue(permille_);
    // The text stands beside the bar, never under its chunk.
    w_.progressText->setText(QString("%1: %2 %  (Esc cancels)").arg(QString::fromStdString(name_)).arg(permille_ / 10));
    if (bar->isVisible()) return;
    place_progress(w_);
    w_.progressText->show();
    w_.progressText->raise();
    bar->show();
    bar->raise();
}

void LongWork::finish() {
    worker_.join();  // it has returned: this waits for nothing
    delay_.stop();
    w_.progressBar->hide();
    w_.progressText->hide();
    w_.progressBar->setValue(0);
    w_.busy = false;
    update_enabled(w_);
    if (std::exchange(cursorUp_, false)) QApplication::restoreOverrideCursor();

    const std::exception_ptr failure = std::exchange(failure_, nullptr);
    const std::function<void()> then = std::exchange(then_, nullptr);
    report_outcome(w_, name_, [&] {
        if (failure) std::rethrow_exception(failure);
        if (then) then();
    });
    emit ended();
}

void long_work(Window& w, const std::string& name, LongWork::Work work, std::function<void()> then) {
    w.longWork->start(name, std::move(work), std::move(then));
}

void run_long_action(Window& w, const char* name, LongWork::Work work) {
    run_action(w, name, [&] { long_work(w, name, std::move(work)); });
}

bool busy(const Window& w) { return w.busy; }

}  // namespace quorvane
