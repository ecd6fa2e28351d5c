#include "replace_file.hpp"

#include "file_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace image_util {

namespace {

std::string reason(int error) { return std::strerror(error); }

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor; false (errno set) when closing reports an error.
    bool close() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

// Runs `write(where)`; an exception whose message names `where` is raised
// again naming `path` instead, after `cleanUp`.
void runWrite(const std::string& path, const std::string& where,
              const std::function<void(const std::string&)>& write, const std::function<void()>& cleanUp) {
    try {
        write(where);
    } catch (const std::runtime_error& e) {
        cleanUp();
        const std::string message = e.what();
        if (message.find(where) == std::string::npos) throw;
        throw std::runtime_error(replaced(message, where, path));
    } catch (...) {
        cleanUp();
        throw;
    }
}

std::string fdPath(int fd) { return "/dev/fd/" + std::to_string(fd); }

// The outcome of asking for the write lock on a whole temporary file.
enum class Lock { Held, Busy, Unsupported };

// An open-file-description lock: it belongs to this descriptor, not to the
// process, so no other descriptor of the file that this process opens and
// closes (the writer's /dev/fd/N) lets it go; it goes when the descriptor
// is closed or the process ends, however it ends.
Lock lockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Lock::Held;
    return errno == EAGAIN || errno == EACCES ? Lock::Busy : Lock::Unsupported;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// This machine's name as it stands in temporary names: letters, digits,
// '.' and '_' kept, anything else as '_'.
const std::string& hostName() {
    static const std::string name = [] {
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == 0) return std::string("host");
        std::string out(buffer);
        for (char& c : out)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
        return out;
    }();
    return name;
}

// ".part-HOST-PID-" ahead of the counter, for this process.
std::string partTag() { return ".part-" + hostName() + "-" + std::to_string(::getpid()) + "-"; }

void writeDirectly(const std::string& path, const std::function<void(const std::string&)>& write,
                   const std::string& failure) {
    // A named pipe waits for its reader here, as a pipe in a shell does.
    const Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw std::runtime_error(path + ": " + failure + " (" + reason(errno) + ")");
    runWrite(path, fdPath(fd.get()), write, [] {});
}

}  // namespace

std::string temporaryName(const std::string& path, unsigned count) {
    const std::filesystem::path target(path);
    const std::string tail = partTag() + std::to_string(count);
    std::string base = target.filename().string();
    // A name too long for the folder with the tail added is cut: the
    // temporary name only has to be unique, and the tail makes it so.
    constexpr std::size_t NAME_MAX_BYTES = 255;
    if (1 + base.size() + tail.size() > NAME_MAX_BYTES) base.resize(NAME_MAX_BYTES - 1 - tail.size());
    return (target.parent_path() / ("." + base + tail)).string();
}

namespace {

// How the complete temporary file takes its place.
enum class Placing {
    Replace,  // renamed over whatever is there
    New,      // linked to the name, which never replaces a file
};

void writeThroughTemporary(const std::string& path, const std::string& target, const struct stat* old,
                           const std::function<void(const std::string&)>& write, const std::string& failure,
                           Placing placing = Placing::Replace) {
    const auto fail = [&](int error) { throw std::runtime_error(path + ": " + failure + " (" + reason(error) + ")"); };
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int created = -1;
    // A file replacing an old one is private until it is complete and gets
    // the old one's permissions; a new one gets the usual 0666 less umask.
    const mode_t createMode = old ? 0600 : 0666;
    struct stat made {};
    for (int attempt = 0; created < 0; ++attempt) {
        temp = temporaryName(target, counter++);
        created = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, createMode);
        if (created < 0 && (errno != EEXIST || attempt >= 100)) fail(errno);
        if (created < 0) continue;
        // The lock marks the file as being written, for as long as it is:
        // a cleaner removes only temporary files whose lock it can take.
        // Between the creation and the lock a cleaner may have taken the
        // file for a leftover; then it is left to it and another name
        // tried. Where the file system keeps no locks, no cleaner removes
        // anything, and the file is written without one.
        struct stat there {};
        const Lock lock = lockWhole(created);
        if (::fstat(created, &made) != 0 || lock == Lock::Busy || ::lstat(temp.c_str(), &there) != 0 ||
            !sameFile(there, made)) {
            ::close(created);
            created = -1;
            if (attempt >= 100) fail(EAGAIN);
        }
    }
    // Open, and so locked, until the file has its name or is removed.
    Descriptor fd(created);
    // Removes the temporary file, but only while the name is still the file
    // this process made.
    const auto removeTemp = [&] {
        struct stat now {};
        if (::lstat(temp.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlink(temp.c_str());
    };
    runWrite(path, fdPath(fd.get()), write, removeTemp);
    if (old) {
        // The owner first: changing it can clear set-id bits that the mode
        // then puts back. Only root may give a file away; for anyone else
        // the file is theirs, as a file they write always was.
        if (old->st_uid != made.st_uid || old->st_gid != made.st_gid)
            (void)::fchown(fd.get(), old->st_uid, old->st_gid);
        if (::fchmod(fd.get(), old->st_mode & 07777) != 0) {
            const int error = errno;
            removeTemp();
            throw std::runtime_error(path + ": cannot give the new file the old one's permissions (" + reason(error) +
                                     ")");
        }
    }
    // The data reaches the disk before the name does: a crash right after
    // the rename must not leave an empty file in place of the old one. The
    // descriptor stays open, holding the lock, until the file is in place;
    // closing it afterwards reports nothing that the flush did not.
    if (::fsync(fd.get()) != 0) {
        const int error = errno;
        removeTemp();
        fail(error);
    }
    // The name must still be the file written: one put there by someone
    // else is not renamed over the target.
    struct stat now {};
    if (::lstat(temp.c_str(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        throw std::runtime_error(path + ": " + failure + " (its temporary file " + temp +
                                 " was removed or replaced while it was written)");
    if (placing == Placing::New) {
        // link fails rather than replace a file that appeared meanwhile.
        if (::link(temp.c_str(), target.c_str()) == 0) {
            removeTemp();
            return;
        }
        const int error = errno;
        if (error == EEXIST) {
            removeTemp();
            throw std::runtime_error(path + ": already exists; not replaced");
        }
        // A file system without hard links (FAT, exFAT): rename, after one
        // more look.
        const bool noLinks = error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
        struct stat there {};
        if (!noLinks || ::lstat(target.c_str(), &there) == 0 || errno != ENOENT) {
            removeTemp();
            if (noLinks) throw std::runtime_error(path + ": already exists; not replaced");
            fail(error);
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        removeTemp();
        fail(error);
    }
}

// Whether `st` (a regular file) may be written by this process: it has a
// write bit, and the system grants this user the writing.
bool writable(const std::string& target, const struct stat& st, std::string& why) {
    if ((st.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("read-only: permissions ") + mode;
        return false;
    }
    if (::access(target.c_str(), W_OK) != 0 && errno != ENOENT) {
        why = reason(errno);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// What writing to a name where neither a regular file nor nothing is does.
enum class Others {
    WriteDirectly,  // a device or a pipe is written as it stands
    Refuse,         // refused: writing could wait for a pipe's reader
};

void replace(const std::string& path, const std::function<void(const std::string& where)>& write,
             const std::string& failure, Others others) {
    if (path.empty()) throw std::runtime_error("the output path is empty");
    std::string target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (!error) target = resolved.string();  // a dangling link is replaced by the file
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) throw std::runtime_error(path + ": " + failure + " (" + reason(errno) + ")");
        writeThroughTemporary(path, target, nullptr, write, failure);
    } else if (S_ISDIR(old.st_mode)) {
        throw std::runtime_error(path + ": " + failure + " (" + reason(EISDIR) + ")");
    } else if (S_ISREG(old.st_mode)) {
        std::string why;
        if (!writable(target, old, why)) throw std::runtime_error(path + ": is not writable (" + why + ")");
        writeThroughTemporary(path, target, &old, write, failure);
    } else if (others == Others::Refuse) {
        throw std::runtime_error(path + ": " + notARegularFile(old.st_mode) + "; not written");
    } else {
        writeDirectly(path, write, failure);
    }
}

}  // namespace

void writeReplacing(const std::string& path, const std::function<void(const std::string& where)>& write,
                    const std::string& failure) {
    replace(path, write, failure, Others::WriteDirectly);
}

void writeReplacingFile(const std::string& path, const std::function<void(const std::string& where)>& write,
                        const std::string& failure) {
    replace(path, write, failure, Others::Refuse);
}

void writeNew(const std::string& path, const std::function<void(const std::string& where)>& write,
              const std::string& failure) {
    if (path.empty()) throw std::runtime_error("the output path is empty");
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0) throw std::runtime_error(path + ": already exists; not replaced");
    if (errno != ENOENT) throw std::runtime_error(path + ": " + failure + " (" + reason(errno) + ")");
    writeThroughTemporary(path, path, nullptr, write, failure, Placing::New);
}

void writeReplacing(const std::string& path, const std::string& content, const std::string& failure) {
    writeReplacing(
        path,
        [&](const std::string& where) {
            const Descriptor fd(::open(where.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
            if (fd.get() < 0) throw std::runtime_error(where + ": " + failure + " (" + reason(errno) + ")");
            for (std::size_t done = 0; done < content.size();) {
                const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw std::runtime_error(where + ": " + failure + " (" + reason(n == 0 ? EIO : errno) + ")");
                done += static_cast<std::size_t>(n);
            }
        },
        failure);
}

bool isTemporaryName(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return false;
    const std::size_t part = name.rfind(".part-");
    if (part == std::string::npos || part == 0) return false;
    // The tail: HOST-PID-K, the host possibly holding '-' itself.
    const std::string_view tail = std::string_view(name).substr(part + 6);
    const std::size_t lastDash = tail.rfind('-');
    if (lastDash == std::string_view::npos || lastDash == 0) return false;
    const std::size_t pidDash = tail.rfind('-', lastDash - 1);
    if (pidDash == std::string_view::npos || pidDash == 0) return false;
    const auto number = [](std::string_view digits) {
        return !digits.empty() && digits.size() <= 12 &&
               std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return number(tail.substr(pidDash + 1, lastDash - pidDash - 1)) && number(tail.substr(lastDash + 1));
}

bool removeIfLeftover(const std::string& path) {
    if (!isTemporaryName(std::filesystem::path(path).filename().string())) return false;
    // Opened without following a link and without waiting on a pipe; only
    // this user's regular files.
    const Descriptor fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return false;
    struct stat opened {}, there {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) return false;
    // A writer holds the lock while it writes; a file whose lock can be
    // taken has no writer, and the lock keeps one that starts now from
    // taking it meanwhile.
    if (lockWhole(fd.get()) != Lock::Held) return false;
    if (::lstat(path.c_str(), &there) != 0 || !sameFile(there, opened)) return false;
    return ::unlink(path.c_str()) == 0;
}

int removeLeftovers(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
        if (removeIfLeftover(prefix + entry->d_name)) ++removed;
    ::closedir(dir);
    return removed;
}

}  // namespace image_util
