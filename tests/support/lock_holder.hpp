// A child process that holds the lock on a working folder, as a running
// window does, until it is ended.
#pragma once

#include <functional>
#include <string>

#include "home_lock.hpp"
#include "temp_holder.hpp"

namespace lock_holder {

// Forks a child that takes the lock on `folder` and waits; returns once it
// holds it. Throws std::runtime_error when the child could not take it.
inline pid_t start(const std::string& folder) {
    return temp_holder::detail::start(
        [&](const std::function<void()>& ready) {
            const quorvane::HomeLock lock(folder);
            ready();
        },
        "the child could not take the lock");
}

// Kills the holder; the system lets its lock go.
using temp_holder::end;

}  // namespace lock_holder
