// A child process that holds the lock on a working folder, as a running
// window does, until it is ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "home_lock.hpp"

namespace lock_holder {

// Forks a child that takes the lock on `folder` and waits; returns once it
// holds it. Throws std::runtime_error when the child could not take it.
inline pid_t start(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            const quorvane::HomeLock lock(folder);
            (void)!::write(ready[1], "y", 1);
            for (;;) ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char c = 0;
    const bool locked = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!locked) throw std::runtime_error("the child could not take the lock");
    return child;
}

// Kills the holder; the system lets its lock go.
inline void end(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace lock_holder
