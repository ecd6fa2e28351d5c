/*
 * Carries a signal to the running work through one flag: the handler sets it, and the progress
 * callback answers false from then on, terminal or not. The same callback draws the percentage.
 */
#include "progress_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "tool_request.hpp"

namespace render_cli {

namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

}  // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // The first signal of a kind puts its default action back, so a second Ctrl-C works even if
    // the work is not calling back.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

ProgressLine::ProgressLine(std::string what, std::string units)
    : what_(std::move(what)), units_(std::move(units)), terminal_(::isatty(STDERR_FILENO) == 1) {}

bool ProgressLine::operator()(long long done, long long total) {
    if (terminal_ && total > 0) {
        const auto now = std::chrono::steady_clock::now();
        const int percent = static_cast<int>(done * 100 / total);
        // Redrawn only when the whole percent changes: of 1000 rows, 10 to 19 all give 1.
        if (done < total && now - start_ >= SHOW_AFTER && percent != shownPercent_) {
            std::fprintf(stderr, "\r%s: %s %3d%% (%lld of %lld %s)", PROGRAM, what_.c_str(), percent, done, total,
                         units_.c_str());
            std::fflush(stderr);
            shownPercent_ = percent;
        }
        if (done >= total) erase();
    }
    return !interrupted;
}

void ProgressLine::erase() {
    // Makes a repeated erase harmless, such as the one in reported after the callback's own.
    if (shownPercent_ < 0) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shownPercent_ = -1;
}

}  // namespace render_cli
