// Work that takes longer than a moment (a save at a large size, a movie),
// run so that the window stays alive: painted, showing how far the work has
// come, and able to cancel it with Esc.
//
// The work runs on a worker thread and reports to the window's thread by
// signals (queued connections): how far it has come, and that it has
// ended. The window's thread goes on turning its own event loop; nothing
// waits for the work and nothing looks at it on a timer. The work must not
// touch widgets or the explorer: whatever it needs is read before it
// starts, in the window's thread, and handed to it by value; whatever the
// window shows afterwards is set by its continuation, which runs in the
// window's thread once the work has ended. While it runs, every other
// action is refused: the controls are disabled, and run_action returns at
// once.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "messages.hpp"  // long work reports through the message strip
#include "progress.hpp"

namespace quorvane {

struct Window;

// Width of the progress bar, at the right of the picture's bottom edge; its
// text stands to its left.
inline constexpr int PROGRESS_BAR_WIDTH = 400;
// Long work shows its progress once it has run this long (milliseconds),
// so that quick work never flashes a progress bar.
inline constexpr int PROGRESS_DELAY_MS = 300;

// The window's long work: at most one at a time. Lives in the window's
// thread; every function is called from there.
class LongWork : public QObject {
    Q_OBJECT
public:
    // What runs on the worker thread. It calls its Progress between units;
    // when that returns false it cleans up and throws image_util::Cancelled.
    using Work = std::function<void(const image_util::Progress&)>;

    LongWork(Window& w, QObject* parent);
    // Cancels work still running and waits for its thread: used when the
    // window goes away (the program quitting); no continuation runs then.
    ~LongWork() override;
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    // Starts `work` on a worker thread under the user action `name` and
    // returns at once. From then until it ends the window is busy (see
    // busy()): controls disabled, other actions refused, the busy cursor;
    // after PROGRESS_DELAY_MS a progress bar with its text. When the work
    // has ended, in the window's thread: the window is made usable again,
    // then `then` runs if the work succeeded; a failure of the work or of
    // `then` is reported as run_action reports it (standard error and the
    // message strip), a cancel as the information "<name> cancelled".
    // Then ended() is emitted. Throws std::logic_error when work is
    // already running.
    void start(const std::string& name, Work work, std::function<void()> then);

    // True from start() until the work has ended and been reported.
    bool running() const { return worker_.joinable(); }

    // Asks running work to stop (Esc); it ends as soon as it next reports
    // its progress. Does nothing when no work runs.
    void cancel() { cancel_ = true; }

signals:
    // Emitted in the window's thread once long work has ended and its
    // outcome has been shown.
    void ended();

    // From the worker thread, delivered to the window's thread: how far the
    // work has come (in thousandths), and that it has returned or thrown.
    void progressed(int permille, QPrivateSignal);
    void workReturned(QPrivateSignal);

private:
    void showProgress();
    void finish();

    Window& w_;
    std::string name_;
    std::function<void()> then_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::exception_ptr failure_;  // written by the worker, read after joining it
    int permille_ = 0;
    bool shown_ = false;     // the progress bar is up
    bool cursorUp_ = false;  // the busy cursor is up
    QTimer delay_;        // single shot: brings the progress bar up
};

// Starts `work` as the window's long work (LongWork::start). Refuses
// (throws std::logic_error) when long work is already running.
void long_work(Window& w, const std::string& name, LongWork::Work work, std::function<void()> then = {});

// Runs a user action (run_action) that is nothing but long work.
void run_long_action(Window& w, const char* name, LongWork::Work work);

// True while long work runs.
bool busy(const Window& w);

}  // namespace quorvane
