// Tests that drive the window wait for the long work an input starts (a
// save, a movie) before they look at what it made: the window's own event
// loop turns meanwhile, so progress, Esc and refused inputs all happen as
// they would for a user.
#pragma once

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

#include "long_work.hpp"
#include "window.hpp"

namespace test_support {

// Long work taking longer than this has hung: the test fails rather than
// waiting forever. A guard, never a measure of speed.
inline constexpr int LONG_WORK_HANG_MS = 20 * 60 * 1000;

// Waits until the window's long work, if any runs, has ended and its
// outcome is shown (LongWork::ended).
inline void finishLongWork(quorvane::Window& w) {
    if (!w.longWork->running()) return;
    QSignalSpy ended(w.longWork, &quorvane::LongWork::ended);
    ASSERT_TRUE(ended.wait(LONG_WORK_HANG_MS)) << "long work never ended";
}

// Runs `input` (a click, a key); when it started long work, waits for that
// to end. Long work already running is not waited for: an input made while
// it runs returns at once, as it does for a user.
inline void finishing(quorvane::Window& w, const std::function<void()>& input) {
    const bool before = w.longWork->running();
    input();
    if (!before) finishLongWork(w);
}

}  // namespace test_support
