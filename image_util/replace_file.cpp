/*
 * Replaces a file by writing a temporary neighbour, flushing it and renaming it over the target.
 * writeReplacing resolves a symbolic link, looks at what exists there and picks either that route
 * or a direct write for things that are neither regular files nor folders. Both routes call the
 * caller's function through runWrite, which cleans up on failure and puts the user's path into the
 * message. removeStaleParts relies on the temporary names' format to find leftovers of processes
 * that have ended.
 */
#include "replace_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace image_util {

namespace {

std::string reason(int error) { return std::strerror(error); }

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that itself contains `from` is not
    // replaced again and the loop ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs `write(where)`; an exception whose message names `where` is raised
// again naming `path` instead, after `cleanUp`.
void runWrite(const std::string& path, const std::string& where,
              const std::function<void(const std::string&)>& write, const std::function<void()>& cleanUp) {
    try {
        write(where);
    } catch (const std::runtime_error& e) {
        cleanUp();
        const std::string message = e.what();
        // A message that does not mention `where` is rethrown as the original object, which keeps
        // its derived type; a reworded one becomes a plain std::runtime_error.
        if (message.find(where) == std::string::npos) throw;
        throw std::runtime_error(replaced(message, where, path));
    } catch (...) {
        cleanUp();
        throw;
    }
}

// Owns a descriptor and closes it on scope exit. A negative value, from a failed open, is held
// without being closed, so callers can test get() afterwards.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void writeDirectly(const std::string& path, const std::function<void(const std::string&)>& write) {
    // There is no O_CREAT, so a device that has vanished since the check is not replaced by a new
    // file, and O_NOCTTY keeps a terminal from becoming the controlling one. The descriptor must
    // stay open while `write` runs, because /dev/fd/N refers to it.
    const Descriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) throw std::runtime_error(path + ": cannot open for writing (" + reason(errno) + ")");
    runWrite(path, "/dev/fd/" + std::to_string(fd.get()), write, [] {});
}

void writeThroughTemporary(const std::string& path, const std::string& target, const struct stat* old,
                           const std::function<void(const std::string&)>& write) {
    const std::filesystem::path t(target);
    const std::string folder = t.has_parent_path() ? t.parent_path().string() : ".";
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // O_EXCL makes the open fail if the name is taken, and the next turn tries a fresh counter
    // value. Errors other than EEXIST end the loop at once; EEXIST does so on the 101st try.
    for (int attempt = 0; fd < 0; ++attempt) {
        std::string name(1, '.');
        name += t.filename().string();
        name += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        temp = (t.parent_path() / name).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw std::runtime_error(path + ": cannot create a file in " + folder + " (" + reason(errno) + ")");
    }
    const auto removeTemp = [&temp] { ::unlink(temp.c_str()); };
    // fchmod is not subject to the umask, so the old permission bits, including set-id and sticky,
    // carry over exactly. For a new file `old` is null and the mode from open stands.
    if (old && ::fchmod(fd, old->st_mode & 07777) != 0) {
        // Saved first, because close and unlink may overwrite errno before the message is built.
        const int error = errno;
        ::close(fd);
        removeTemp();
        throw std::runtime_error(path + ": cannot give the new file the old one's permissions (" + reason(error) +
                                 ")");
    }
    ::close(fd);
    runWrite(path, temp, write, removeTemp);
    // The data reaches the disk before the name does: a crash right after
    // the rename must not leave an empty file in place of the old one.
    const Descriptor flush(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
    if (flush.get() < 0 || ::fsync(flush.get()) != 0) {
        const int error = errno;
        removeTemp();
        throw std::runtime_error(path + ": cannot flush the new file to the disk (" + reason(error) + ")");
    }
    // The rename is atomic because the temporary file sits in the target's own folder; a rename
    // across file systems would fail.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        removeTemp();
        throw std::runtime_error(path + ": cannot put the new file in place (" + reason(error) + ")");
    }
}

}  // namespace

void writeReplacing(const std::string& path, const std::function<void(const std::string& where)>& write) {
    if (path.empty()) throw std::runtime_error("the output path is empty");
    std::string target = path;
    struct stat link {};
    // lstat looks at the link itself, where stat would follow it. Without resolving it here, the
    // rename would replace the link rather than the file it names.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (!error) target = resolved.string();  // a dangling link is replaced by the file
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
        // ENOENT also covers a missing folder; creating the temporary file then fails and reports
        // it.
        if (errno != ENOENT) throw std::runtime_error(path + ": cannot write (" + reason(errno) + ")");
        writeThroughTemporary(path, target, nullptr, write);
    } else if (S_ISDIR(old.st_mode)) {
        throw std::runtime_error(path + ": cannot write (" + reason(EISDIR) + ")");
    } else if (S_ISREG(old.st_mode)) {
        writeThroughTemporary(path, target, &old, write);
    } else {
        writeDirectly(path, write);
    }
}

int removeStaleParts(const std::string& path) {
    const std::filesystem::path p(path);
    std::string prefix(1, '.');
    prefix += p.filename().string();
    prefix += ".part-";
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());  // PID-K
        const std::size_t dash = rest.find('-');
        // Accepts only digits and dashes with a number in front: for ".a.png.part-812-3" the rest
        // is "812-3" and the process number 812.
        if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789-") != std::string::npos)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Signal 0 delivers nothing and just tests whether the process exists; EPERM means it does
        // but belongs to someone else. Values of 0 or below are skipped because kill would take
        // them as process groups.
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;  // still running
        std::error_code ignored;
        if (it->is_regular_file(ignored) && std::filesystem::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace image_util
