// The lock on the working folder (home_lock.hpp): a second holder is
// refused with the first one named, a lock whose holder has died is taken
// over, and nothing but a regular file of the program's own serves as the
// lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "home_lock.hpp"
#include "test_support.hpp"

using quorvane::HomeLock;
using quorvane::LOCK_FILE;
namespace fs = std::filesystem;

namespace {

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A child process that holds the lock on `folder` until it is killed.
pid_t holder(const std::string& folder) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        try {
            const HomeLock lock(folder);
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

void end(pid_t child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

TEST(HomeLock, ASecondHolderIsRefusedNamingTheFirst) {
    test_support::TempDir dir;
    const pid_t first = holder(dir.path().string());
    const std::string error = failureOf([&] { HomeLock second(dir.path().string()); });
    EXPECT_EQ(error, "another Quorvane (process " + std::to_string(first) + ") is already running in " +
                         dir.path().string() + "; one window works in a folder at a time (the lock is " +
                         LOCK_FILE + ")");
    EXPECT_EQ(test_support::readFile(dir / LOCK_FILE).substr(0, std::to_string(first).size() + 1),
              std::to_string(first) + " ");
    end(first);
}

TEST(HomeLock, TheLockOfADeadHolderIsTakenOver) {
    test_support::TempDir dir;
    const pid_t first = holder(dir.path().string());
    end(first);  // killed: its lock file stays, naming it
    ASSERT_TRUE(fs::exists(dir / LOCK_FILE));
    {
        const HomeLock lock(dir.path().string());
        const std::string content = test_support::readFile(dir / LOCK_FILE);
        EXPECT_EQ(content.substr(0, content.find(' ')), std::to_string(::getpid()));
        // While it is held, another process is refused.
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                HomeLock again(dir.path().string());
            } catch (const std::runtime_error& e) {
                ::_exit(std::string(e.what()).find("process " + std::to_string(::getppid()) + ")") !=
                                std::string::npos
                            ? 0
                            : 2);
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Let go: the file is gone, and the next one takes the lock.
    EXPECT_FALSE(fs::exists(dir / LOCK_FILE));
    const pid_t next = holder(dir.path().string());
    end(next);
}

TEST(HomeLock, OnlyARegularFileServesAsTheLock) {
    test_support::TempDir dir;
    // A link planted at the lock's name is not followed into its target.
    test_support::writeFile(dir / "victim.txt", "precious");
    fs::create_symlink("victim.txt", dir / LOCK_FILE);
    const std::string linked = failureOf([&] { HomeLock lock(dir.path().string()); });
    EXPECT_EQ(linked, dir / LOCK_FILE + ": cannot make the lock on the working folder (Too many levels of symbolic links)");
    EXPECT_EQ(test_support::readFile(dir / "victim.txt"), "precious");
    fs::remove(dir / LOCK_FILE);
    fs::create_directory(dir / LOCK_FILE);
    EXPECT_NE(failureOf([&] { HomeLock lock(dir.path().string()); }).find(dir / LOCK_FILE + ": cannot make the lock"),
              std::string::npos);
    // A missing folder.
    EXPECT_EQ(failureOf([&] { HomeLock lock(dir / "gone"); }),
              dir / "gone/" + LOCK_FILE + ": cannot make the lock on the working folder (No such file or directory)");
}
