// The one safe replacement (replace_file.hpp) on its own, against the
// hostile folders it must stand: links planted at temporary names, two
// writers at once, read-only files, links to the file, full disks, pipes
// and devices, and the leftovers of killed writers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "replace_file.hpp"
#include "temp_holder.hpp"
#include "test_support.hpp"

using image_util::writeReplacing;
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

mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
    return st.st_mode & 07777;
}

// Names in `dir` that start with a dot: temporary files left behind.
std::vector<std::string> hidden(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
    return names;
}

// Runs `f` in a child process and returns its exit status (-1: killed).
int inChild(const std::function<int()>& f) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 3;
        try {
            status = f();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid that belonged to a process that has ended.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST(ReplaceFile, LinksPlantedAtTheTemporaryNamesRedirectNothing) {
    // A link at each of the names the next writes would use, pointing at a
    // file of someone else's: the writes go around them and the victim
    // keeps its content. Done in a child, whose names are known.
    test_support::TempDir dir;
    const std::string victim = dir / "victim.txt", out = dir / "0.0001.png";
    test_support::writeFile(victim, "precious");
    const int status = inChild([&] {
        for (unsigned k = 0; k < 5; ++k) fs::create_symlink(victim, image_util::temporaryName(out, k));
        writeReplacing(out, std::string("new picture"));
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test_support::readFile(victim), "precious");
    EXPECT_EQ(test_support::readFile(out), "new picture");
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(hidden(dir.path()).size(), 5u) << "the planted links stay, and nothing else";
    for (const std::string& name : hidden(dir.path())) EXPECT_TRUE(fs::is_symlink(dir.path() / name)) << name;
}

TEST(ReplaceFile, TwoWritersOfOneFileNeverSpliceIt) {
    // Two processes replace the same file again and again with contents of
    // different lengths; whenever it is read it is one of them whole.
    test_support::TempDir dir;
    const std::string out = dir / "0.0001-x4.png";
    const std::string a(300000, 'a'), b(700000, 'b');
    writeReplacing(out, a);
    const auto writer = [&](const std::string& content) {
        return [&, content] {
            for (int i = 0; i < 40; ++i) writeReplacing(out, content);
            return 0;
        };
    };
    const pid_t first = ::fork();
    if (first == 0) ::_exit(writer(a)());
    const pid_t second = ::fork();
    if (second == 0) ::_exit(writer(b)());
    int reads = 0;
    for (int status = 0; ::waitpid(first, &status, WNOHANG) == 0 || reads < 5; ++reads) {
        const std::string now = test_support::readFile(out);
        ASSERT_TRUE(now == a || now == b) << "a spliced file of " << now.size() << " bytes";
    }
    int status = 0;
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string last = test_support::readFile(out);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFile, ALinkIsWrittenThroughWithItsTargetsPermissions) {
    test_support::TempDir dir;
    fs::create_directory(dir / "store");
    const std::string real = dir / "store/real.png", link = dir / "12.5.png", chain = dir / "chain.png";
    test_support::writeFile(real, "old");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink("store/real.png", link);
    fs::create_symlink("12.5.png", chain);  // a link to the link
    writeReplacing(link, std::string("through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "store/real.png");
    EXPECT_EQ(test_support::readFile(real), "through the link");
    EXPECT_EQ(modeOf(real), 0640u);
    writeReplacing(chain, std::string("through two links"));
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test_support::readFile(real), "through two links");
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(hidden(dir.path() / "store"), std::vector<std::string>{});
}

TEST(ReplaceFile, PermissionsAreKeptAndNewFilesFollowTheUmask) {
    test_support::TempDir dir;
    const std::string file = dir / "kept.png";
    for (const mode_t mode : {0600u, 0644u, 0660u, 0755u, 0200u}) {
        test_support::writeFile(file, "old");
        ::chmod(file.c_str(), mode);
        writeReplacing(file, std::string("new"));
        EXPECT_EQ(modeOf(file), mode) << std::oct << mode;
        ::chmod(file.c_str(), 0600);
        EXPECT_EQ(test_support::readFile(file), "new");
    }
    const mode_t mask = ::umask(027);
    writeReplacing(dir / "fresh.png", std::string("new"));
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "fresh.png"), 0640u);
}

TEST(ReplaceFile, AReadOnlyFileIsRefusedWithItsReason) {
    // For every user, root too: a file without a write bit is not replaced.
    test_support::TempDir dir;
    const std::string file = dir / "locked.png", link = dir / "link.png";
    test_support::writeFile(file, "keep me");
    ::chmod(file.c_str(), 0444);
    fs::create_symlink("locked.png", link);
    for (const std::string& path : {file, link}) {
        const std::string error = failureOf([&] { writeReplacing(path, std::string("new")); });
        EXPECT_EQ(error, path + ": is not writable (read-only: permissions 0444)");
        EXPECT_EQ(test_support::readFile(file), "keep me");
        EXPECT_EQ(modeOf(file), 0444u);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFile, AFullDiskKeepsTheEarlierFileByteForByte) {
    test_support::TempDir dir;
    const std::string file = dir / "earlier.png";
    const std::string earlier(5000, 'e');
    test_support::writeFile(file, earlier);
    std::string error;
    {
        test_support::FileSizeLimit limit(10000);
        error = failureOf([&] { writeReplacing(file, std::string(20000, 'n'), "cannot write the picture"); });
    }
    EXPECT_EQ(error, file + ": cannot write the picture (File too large)");
    EXPECT_EQ(test_support::readFile(file), earlier);
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFile, WritersErrorsNameThePathAndTheTemporaryFileGoes) {
    test_support::TempDir dir;
    const std::string file = dir / "x.png";
    test_support::writeFile(file, "old");
    std::string seen;
    const std::string error = failureOf([&] {
        writeReplacing(file, [&](const std::string& where) {
            seen = where;
            test_support::writeFile(where, "half");
            throw std::runtime_error(where + ": cannot encode (no reason)");
        });
    });
    EXPECT_EQ(error, file + ": cannot encode (no reason)");
    EXPECT_EQ(seen.rfind("/dev/fd/", 0), 0u) << seen;
    EXPECT_EQ(test_support::readFile(file), "old");
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
    // A missing folder, a folder in the file's place.
    EXPECT_EQ(failureOf([&] { writeReplacing(dir / "gone/x.png", std::string("x"), "cannot write the picture"); }),
              dir / "gone/x.png" + ": cannot write the picture (No such file or directory)");
    EXPECT_EQ(failureOf([&] { writeReplacing(dir.path().string(), std::string("x")); }),
              dir.path().string() + ": cannot write (Is a directory)");
}

TEST(ReplaceFile, PipesAndDevicesAreWrittenDirectly) {
    test_support::TempDir dir;
    const std::string pipe = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The writer waits for a reader that comes later; what is written
    // arrives through the pipe, which stays a pipe.
    std::string failure = "not done";
    std::thread writer([&] { failure = failureOf([&] { writeReplacing(pipe, std::string("through the pipe")); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string received = test_support::readFile(pipe);
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(pipe));
    writeReplacing("/dev/null", std::string("nothing"));
    const std::string link = dir / "full.png";
    fs::create_symlink("/dev/full", link);
    EXPECT_EQ(failureOf([&] { writeReplacing(link, std::string("x")); }),
              link + ": cannot write (No space left on device)");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}

// Leftovers are told by the lock their writer holds while it writes, never
// by their name: a killed writer's file goes, whatever the process id in
// its name; a running writer's stays, whatever the process id in its name
// (a writer in another PID namespace, on the same host name, has an id
// that means nothing here); look-alikes of the user's stay.
TEST(ReplaceFile, LeftoversOfKilledWritersAreRemovedAndNothingElse) {
    test_support::TempDir dir;
    const std::string out = dir / "31.9435.png";
    // A writer killed in the middle of its write leaves its temporary file.
    const pid_t child = ::fork();
    if (child == 0) {
        writeReplacing(out, [](const std::string& where) {
            test_support::writeFile(where, "half a picture");
            ::raise(SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = hidden(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(image_util::isTemporaryName(left[0])) << left[0];

    // A writer that runs, in the middle of its write.
    const pid_t writer = temp_holder::writing(dir / "running.png");
    std::string running;
    for (const std::string& name : hidden(dir.path()))
        if (name != left[0]) running = name;
    ASSERT_NE(running, "");

    // The same name with the dead pid in place of this process's.
    const std::string dead = std::to_string(deadPid());
    const auto withPid = [&](const std::string& name, const std::string& pid) {
        // (Built up piece by piece: GCC 12 warns falsely about "-" + to_string.)
        std::string mine(1, '-');
        mine += std::to_string(::getpid());
        mine += '-';
        const std::size_t at = name.rfind(mine);
        if (at == std::string::npos) throw std::runtime_error(name + " does not hold this process's id");
        return name.substr(0, at) + "-" + pid + "-" + name.substr(at + mine.size());
    };
    const auto temporary = [&](const std::string& file, unsigned k) {
        return withPid(fs::path(image_util::temporaryName(dir / file, k)).filename().string(), dead);
    };
    // A writer of this host name whose process id is dead here: it runs in
    // another PID namespace, and holds its lock.
    const std::string elsewhere = temporary("ns.png", 2);
    test_support::writeFile(dir / elsewhere, "in the making elsewhere");
    const pid_t otherNamespace = temp_holder::locking(dir / elsewhere);

    // Unlocked files named as temporary files are, of this host and
    // another, of a dead process and of this live one: leftovers all.
    const std::vector<std::string> leftovers = {temporary("e.png", 3), ".a.png.part-elsewhere-" + dead + "-0",
                                                fs::path(image_util::temporaryName(dir / "f.png", 9)).filename()};
    for (const std::string& name : leftovers) test_support::writeFile(dir / name, "leftover");
    // The user's files that only look alike, and temporary names that are
    // a link or a folder.
    const std::vector<std::string> keep = {".a.png.part-" + dead, "a.png.part-x-" + dead + "-0", ".a.png.part-x-1",
                                           ".a.png.part-x-1-k", "state.txt.tmp-backup", "state.txt.tmp-Ab12Cd",
                                           ".notes", "b.png"};
    for (const std::string& name : keep) test_support::writeFile(dir / name, "keep");
    const std::string deadLink = temporary("c.png", 1);
    fs::create_symlink("b.png", dir / deadLink);
    fs::create_directory(dir / temporary("d.png", 1));

    EXPECT_EQ(image_util::removeLeftovers(dir.path().string()), 1 + static_cast<int>(leftovers.size()));
    EXPECT_FALSE(fs::exists(dir / left[0]));
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(test_support::readFile(dir / running), "in the making");
    EXPECT_EQ(test_support::readFile(dir / elsewhere), "in the making elsewhere");
    for (const std::string& name : keep) EXPECT_EQ(test_support::readFile(dir / name), "keep") << name;
    EXPECT_TRUE(fs::is_symlink(dir / deadLink));
    EXPECT_TRUE(fs::is_directory(dir / temporary("d.png", 1)));
    EXPECT_EQ(test_support::readFile(dir / "b.png"), "keep");

    // Once the writers are gone, what they left is leftovers.
    temp_holder::end(writer);
    temp_holder::end(otherNamespace);
    EXPECT_EQ(image_util::removeLeftovers(dir.path().string()), 2);
    EXPECT_FALSE(fs::exists(dir / running));
    EXPECT_FALSE(fs::exists(dir / elsewhere));
    for (const std::string& name : keep) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A writer's temporary file is locked for the whole write, up to the moment
// it takes the final name: a cleaner running meanwhile, as often as it
// likes, never removes it, and every write completes.
TEST(ReplaceFile, ACleanerNeverRemovesATemporaryFileBeingWritten) {
    test_support::TempDir dir;
    const std::string out = dir / "busy.png";
    const pid_t cleaner = ::fork();
    if (cleaner == 0) {
        for (;;) image_util::removeLeftovers(dir.path().string());
    }
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string content = "write " + std::to_string(i);
        try {
            // The temporary file stays a while, so that the cleaner meets it.
            writeReplacing(out, [&](const std::string& where) {
                test_support::writeFile(where, content.substr(0, 6));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                test_support::writeFile(where, content);
            });
            if (test_support::readFile(out) != content) ++failures;
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    }
    ::kill(cleaner, SIGKILL);
    ::waitpid(cleaner, nullptr, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}

// The set-user-id, set-group-id and sticky bits of the file replaced stay
// with its replacement, as far as this process may set them (root always
// may; another user keeps whatever the system let the old file have).
TEST(ReplaceFile, SetIdAndStickyBitsAreKept) {
    const auto octal = [](mode_t m) {
        char text[8];
        std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m));
        return std::string(text);
    };
    test_support::TempDir dir;
    const std::string file = dir / "tool.png";
    for (const mode_t mode : {06755u, 01644u, 04700u, 02750u, 07777u}) {
        SCOPED_TRACE(octal(mode));
        test_support::writeFile(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const mode_t had = modeOf(file);
        if (::geteuid() == 0) {
            EXPECT_EQ(octal(had), octal(mode)) << "root sets every bit";
        }
        writeReplacing(file, std::string("new"));
        EXPECT_EQ(octal(modeOf(file)), octal(had));
        EXPECT_EQ(test_support::readFile(file), "new");
        writeReplacing(
            file, [](const std::string& where) { test_support::writeFile(where, "newer"); }, "cannot write");
        EXPECT_EQ(octal(modeOf(file)), octal(had));
        EXPECT_EQ(test_support::readFile(file), "newer");
        ::chmod(file.c_str(), 0600);
    }
    EXPECT_EQ(hidden(dir.path()), std::vector<std::string>{});
}
