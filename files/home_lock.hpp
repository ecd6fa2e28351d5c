// One window per working folder.
//
// Two windows working in one folder would each take the other's state file
// as their own: the second's start-up resets the seed and window under the
// first, which then saves the second's seed. So the window holds a lock on
// its working folder for as long as it runs: the file ".quorvane.lock" in
// the folder, locked with the system's record lock (fcntl, on the open file) and holding
// the process id and the machine's name of the window that holds it. The
// system drops the lock when the process ends, however it ends, so the file
// that a crashed window leaves behind is no lock: the next start takes it
// over. A window that ends normally removes the file, and only while the
// name is still its own. The lock file is never anything but a file of
// the program's own: a symbolic link at its name is refused and left
// alone, a hard link is never written (only that name is removed, the
// other names keep the file), and another user's lock file that no window
// holds is taken over (its name removed) where the folder allows, or
// reported with what to do. On a file system that keeps no locks the
// window works without one.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

inline constexpr const char* LOCK_FILE = ".quorvane.lock";

// The refusal of a start while another running process holds the lock: a
// window already works in the folder.
class HomeLockHeld : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HomeLock {
public:
    // Takes the lock on the folder `folder`. Throws HomeLockHeld when
    // another running process holds it, naming that process (its id, and
    // its machine when that is another) and the folder; std::runtime_error
    // naming the lock file and the system's reason when it cannot be made
    // or locked.
    explicit HomeLock(const std::string& folder = ".");
    // Removes the lock file and lets the lock go.
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace quorvane
