#include "home_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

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

// A user as a message names them: the login name and the number.
std::string userName(uid_t uid) {
    const struct passwd* entry = ::getpwuid(uid);
    const std::string number = "uid " + std::to_string(uid);
    return entry && entry->pw_name ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

// The refusal of a second start: who holds the lock, as its file says.
[[noreturn]] void refuseHeld(int fd, const std::string& folder) {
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
    const bool named =
        !pid.empty() && pid.size() < 12 && pid.find_first_not_of("0123456789") == std::string::npos;
    if (named) {
        who += " (process " + pid;
        if (!machine.empty() && machine != machineName() && machine.size() < 80) who += " on " + machine;
        who += ")";
    }
    throw HomeLockHeld(who + " is already running in " + shownFolder(folder) +
                             "; one window works in a folder at a time (the lock is " + LOCK_FILE + ")");
}

// True when some process holds a lock on the open file `fd` (which may be
// open for reading only: asking needs no write access).
bool heldByAnother(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

HomeLock::HomeLock(const std::string& folder) : path_((std::filesystem::path(folder) / LOCK_FILE).string()) {
    const auto fail = [&](const char* what) {
        throw std::runtime_error(path_ + ": " + what + " (" + std::strerror(errno) + ")");
    };
    // A file removed by the window that held it between our opening and
    // our locking it is no lock: open the name again.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        if (attempt > 10) {
            errno = EAGAIN;
            fail("cannot lock the working folder");
        }
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd < 0 && errno == ELOOP)
            throw std::runtime_error(path_ + ": is a symbolic link, not a lock of Quorvane's; it is left as it is. "
                                     "If you did not make it, remove it (rm " + path_ + ") and start again");
        if (fd < 0 && errno == EACCES) {
            // Another user's lock file, which this user may not write: left
            // by a window of theirs. While their window runs it holds the
            // lock, and this start is refused as any second start is; a lock
            // nobody holds is stale, and its name is taken over (removing a
            // name needs only the folder's permission, and the file's data
            // is not touched).
            const int other = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
            struct stat found {};
            if (other >= 0 && ::fstat(other, &found) == 0 && S_ISREG(found.st_mode)) {
                if (heldByAnother(other)) refuseHeld(other, folder);
                ::close(other);
                if (::unlink(path_.c_str()) == 0 || errno == ENOENT) continue;
            } else if (other >= 0) {
                ::close(other);
            }
            struct stat owner {};
            const std::string whose =
                ::lstat(path_.c_str(), &owner) == 0 ? " belongs to " + userName(owner.st_uid) + " and" : "";
            errno = EACCES;
            throw std::runtime_error(path_ + ":" + whose + " cannot be taken over (" + std::strerror(EACCES) +
                                     "). If no Quorvane of that user runs in " + shownFolder(folder) +
                                     ", remove the file (rm " + path_ + ") and start again");
        }
        if (fd < 0) fail("cannot make the lock on the working folder");
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            throw std::runtime_error(path_ + ": cannot lock the working folder (not a regular file)");
        }
        if (opened.st_nlink > 1) {
            // A name of some other file (a hard link): never written. Only
            // this name is removed; the file keeps its other names and its
            // data, and the lock is made anew. A file some window holds is
            // that window's lock, however many names it has.
            if (heldByAnother(fd)) refuseHeld(fd, folder);
            ::close(fd);
            if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail("cannot replace a hard link at the lock's name");
            continue;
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
            refuseHeld(fd, folder);
        }
        struct stat named {};
        struct stat locked {};
        if (::stat(path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::fstat(fd, &locked) == 0 && locked.st_nlink == 1) {
            fd_ = fd;
        } else {
            ::close(fd);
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
    // Removed while still held, and only while the name is still this
    // lock's: a lock file that another window made after ours was removed
    // from under us is theirs. A start that opened the file just before
    // finds it gone from its name and opens it again.
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
        ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace quorvane
