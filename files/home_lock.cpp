#include "home_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace quorvane {

namespace {

std::string machineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// What the lock file says of its holder: "PID MACHINE".
std::string contentOf(int fd) {
    char buffer[512] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// The folder as the message shows it: absolute when it can be had.
std::string shownFolder(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    return error ? folder : absolute.lexically_normal().string();
}

}  // namespace

HomeLock::HomeLock(const std::string& folder) : path_((std::filesystem::path(folder) / LOCK_FILE).string()) {
    const auto fail = [&](const char* what) {
        throw std::runtime_error(path_ + ": " + what + " (" + std::strerror(errno) + ")");
    };
    // A file removed by the window that held it between our opening and
    // our locking it is no lock: open the name again.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd < 0) fail("cannot make the lock on the working folder");
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            throw std::runtime_error(path_ + ": cannot lock the working folder (not a regular file)");
        }
        // An open file description's lock (not a process's): closing some
        // other descriptor of the file, as reading it does, keeps it.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            const int error = errno;
            if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP) {
                // A file system that keeps no locks: working without one
                // beats not working at all.
                fd_ = fd;
                break;
            }
            if (error != EAGAIN && error != EACCES) {
                ::close(fd);
                errno = error;
                fail("cannot lock the working folder");
            }
            // The holder wrote its id and machine into the file.
            const std::string said = contentOf(fd);
            ::close(fd);
            std::string pid, machine;
            if (const std::size_t space = said.find(' '); space != std::string::npos) {
                pid = said.substr(0, space);
                machine = said.substr(space + 1);
                while (!machine.empty() && (machine.back() == '\n' || machine.back() == '\r')) machine.pop_back();
            }
            std::string who = "another Quorvane";
            const bool named = !pid.empty() && pid.size() < 12 &&
                               pid.find_first_not_of("0123456789") == std::string::npos;
            if (named) {
                who += " (process " + pid;
                if (!machine.empty() && machine != machineName() && machine.size() < 80) who += " on " + machine;
                who += ")";
            }
            throw std::runtime_error(who + " is already running in " + shownFolder(folder) +
                                     "; one window works in a folder at a time (the lock is " + LOCK_FILE + ")");
        }
        struct stat named {};
        if (::stat(path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            fd_ = fd;
        } else {
            ::close(fd);
            if (attempt >= 10) {
                errno = EAGAIN;
                fail("cannot lock the working folder");
            }
        }
    }
    // Say who holds it, for the message of a second start.
    const std::string content = std::to_string(::getpid()) + " " + machineName() + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, content.data(), content.size(), 0) < 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        ::close(fd_);
        errno = error;
        fail("cannot write the lock on the working folder");
    }
}

HomeLock::~HomeLock() {
    if (fd_ < 0) return;
    // Removed while still held: a start that opened the file just before
    // finds it gone from its name and opens it again.
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace quorvane
