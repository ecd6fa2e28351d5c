// Progress of long work (large renders, movies), and how it is cancelled.
#pragma once

#include <functional>
#include <stdexcept>

namespace image_util {

// Told how far long work has come: `done` of `total` units (rows, frames).
// Returns false to ask the work to stop; the work then cleans up what it
// made and throws Cancelled. Called from the thread that started the work,
// between units, never from the engine's worker threads. An empty Progress
// is never called.
using Progress = std::function<bool(long long done, long long total)>;

// Thrown by long work that its Progress asked to stop.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace image_util
