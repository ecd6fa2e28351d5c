// Child processes that hold temporary files as a running writer does: one
// in the middle of a real replacement, one that only holds the lock on a
// file (as a writer in another PID namespace, whose process id means
// nothing here, does).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "replace_file.hpp"

namespace temp_holder {

namespace detail {

// Forks a child that runs `hold`, which calls `ready()` once it holds what
// it holds and then waits; returns once it is ready. Throws
// std::runtime_error saying `failure` when the child could not get there.
inline pid_t start(const std::function<void(const std::function<void()>& ready)>& hold,
                   const char* failure = "the child could not hold its file") {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            hold([&] {
                (void)!::write(ready[1], "y", 1);
                for (;;) ::pause();
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!held) throw std::runtime_error(failure);
    return child;
}

}  // namespace detail

// A child in the middle of writeReplacing(path): its temporary file is
// written and locked, and stays so until the child is ended.
inline pid_t writing(const std::string& path) {
    return detail::start([&](const std::function<void()>& ready) {
        image_util::writeReplacing(path, [&](const std::string& where) {
            const int fd = ::open(where.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            (void)!::write(fd, "in the making", 13);
            ready();
        });
    });
}

// A child holding the write lock (an open file description lock, as
// writers take) on the file at `path`, which must exist.
inline pid_t locking(const std::string& path) {
    return detail::start([&](const std::function<void()>& ready) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("cannot lock " + path);
        ready();
    });
}

// Kills the child; the system lets its lock go.
inline void end(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace temp_holder
