// The lock on the working folder (home_lock.hpp): a second holder is
// refused with the first one named, a lock whose holder has died is taken
// over, and nothing but a regular file of the program's own serves as the
// lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "home_lock.hpp"
#include "lock_holder.hpp"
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

using lock_holder::end;

pid_t holder(const std::string& folder) { return lock_holder::start(folder); }

}  // namespace

TEST(HomeLock, ASecondHolderIsRefusedNamingTheFirst) {
    test_support::TempDir dir;
    const pid_t first = holder(dir.path().string());
    const std::string error = failureOf([&] { HomeLock second(dir.path().string()); });
    EXPECT_EQ(error, "another Quorvane (process " + std::to_string(first) + ") is already running in " +
                         dir.path().string() + "; one window works in a folder at a time (the lock is " +
                         LOCK_FILE + ")");
    // Told apart from every other failure: a second start hands its view
    // to the window that holds the lock.
    EXPECT_THROW(HomeLock again(dir.path().string()), quorvane::HomeLockHeld);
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
    EXPECT_EQ(linked, dir / LOCK_FILE + ": is a symbolic link, not a lock of Quorvane's; it is left as it is. If you did "
                                      "not make it, remove it (rm " + dir / LOCK_FILE + ") and start again");
    EXPECT_EQ(test_support::readFile(dir / "victim.txt"), "precious");
    fs::remove(dir / LOCK_FILE);
    fs::create_directory(dir / LOCK_FILE);
    EXPECT_NE(failureOf([&] { HomeLock lock(dir.path().string()); }).find(dir / LOCK_FILE + ": cannot make the lock"),
              std::string::npos);
    // None of these is a window holding the lock.
    try {
        HomeLock lock(dir.path().string());
        ADD_FAILURE() << "a folder at the lock's name was taken";
    } catch (const quorvane::HomeLockHeld& e) {
        ADD_FAILURE() << "taken for a running window: " << e.what();
    } catch (const std::runtime_error&) {
    }
    // A missing folder.
    EXPECT_EQ(failureOf([&] { HomeLock lock(dir / "gone"); }),
              dir / "gone/" + LOCK_FILE + ": cannot make the lock on the working folder (No such file or directory)");
}

TEST(HomeLock, AHardLinkAtTheLocksNameIsNeverWritten) {
    test_support::TempDir dir;
    test_support::writeFile(dir / "victim.txt", "precious");
    fs::create_hard_link(dir / "victim.txt", dir / LOCK_FILE);
    {
        const HomeLock lock(dir.path().string());
        EXPECT_EQ(test_support::readFile(dir / "victim.txt"), "precious");
        EXPECT_EQ(fs::hard_link_count(dir / "victim.txt"), 1u);
        EXPECT_EQ(fs::hard_link_count(dir / LOCK_FILE), 1u);
        const std::string content = test_support::readFile(dir / LOCK_FILE);
        EXPECT_EQ(content.substr(0, content.find(' ')), std::to_string(::getpid()));
    }
    EXPECT_EQ(test_support::readFile(dir / "victim.txt"), "precious");
}

TEST(HomeLock, OneWindowsEndNeverRemovesAnothersLock) {
    test_support::TempDir dir;
    auto first = std::make_unique<HomeLock>(dir.path().string());
    // Someone removes the first window's lock file; a second window makes
    // its own and holds it.
    fs::remove(dir / LOCK_FILE);
    const HomeLock second(dir.path().string());
    const std::string secondsFile = test_support::readFile(dir / LOCK_FILE);
    first.reset();
    ASSERT_TRUE(fs::exists(dir / LOCK_FILE));
    EXPECT_EQ(test_support::readFile(dir / LOCK_FILE), secondsFile);
    // And it is still a lock: a third start is refused.
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            HomeLock third(dir.path().string());
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Another user's lock file in a folder of this user's: taken over when no
// window holds it, refused naming the holder while one does. Needs root to
// play both users.
TEST(HomeLock, AnotherUsersLockIsTakenOverWhenStaleAndRefusedWhileHeld) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t owner = 65534, other = 54321;
    test_support::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    ASSERT_EQ(::chown(dir.path().c_str(), owner, owner), 0);
    test_support::writeFile(dir / LOCK_FILE, "4242 elsewhere\n");
    ASSERT_EQ(::chown((dir / LOCK_FILE).c_str(), other, other), 0);
    fs::permissions(dir / LOCK_FILE, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    // As the folder's owner: exit 0 when the lock was taken, 1 when
    // refused with the holder named, 2 for any other failure.
    const auto startAsOwner = [&](pid_t holderPid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(owner) != 0 || ::setuid(owner) != 0) ::_exit(3);
            try {
                HomeLock lock(dir.path().string());
                struct stat st {};
                ::_exit(::stat((dir / LOCK_FILE).c_str(), &st) == 0 && st.st_uid == owner ? 0 : 4);
            } catch (const std::runtime_error& e) {
                ::_exit(std::string(e.what()).find("process " + std::to_string(holderPid) + ")") != std::string::npos
                            ? 1
                            : 2);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Held by a window of the other user's.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holding = ::fork();
    if (holding == 0) {
        ::close(ready[0]);
        const int fd = ::open((dir / LOCK_FILE).c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
        const std::string content = std::to_string(::getpid()) + " " + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, content.data(), content.size(), 0) < 0) ::_exit(1);
        if (::setuid(other) != 0) ::_exit(1);
        (void)!::write(ready[1], "y", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(startAsOwner(holding), 1);
    end(holding);
    // Its window gone, the lock is stale and the folder's owner takes it.
    EXPECT_EQ(startAsOwner(holding), 0);
}
