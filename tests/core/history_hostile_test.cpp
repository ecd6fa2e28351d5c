// The history file against files it did not make: a second damaged file
// set aside beside the first copy, a file that cannot be read never written
// over, another writer's views kept through the saves, and a named pipe at
// its name (never waited on).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hang_guard.hpp"
#include "history_file.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using image_util::SeedView;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

namespace {

const SeedView A{62.9, image_util::FULL_WINDOW};
const SeedView B{31.9435, {{0, 0}, {1e-05, 1.5e-05}}};
const SeedView C{62.9, {{3, 3}, {6, 6}}};
const SeedView D{7.25, image_util::FULL_WINDOW};
const SeedView E{8.5, image_util::FULL_WINDOW};

std::string thrown(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class HistoryHostile : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir here{dir.path()};
};

}  // namespace

// A second damaged history goes beside the first copy, never over it, and
// so does one whose first name a folder has taken.
TEST_F(HistoryHostile, SetAsideNeverReplacesAnEarlierCopy) {
    writeFile("history.txt.damaged", "first\n");
    fs::create_directory("history.txt.damaged-2");
    writeFile(HISTORY_FILE, "at 9\n62.9\n");
    HistoryOnDisk file;
    const LoadedHistory loaded = file.load();
    EXPECT_NE(loaded.damage.find("kept aside as history.txt.damaged-3"), std::string::npos) << loaded.damage;
    EXPECT_EQ(readFile("history.txt.damaged-3"), "at 9\n62.9\n");
    EXPECT_EQ(readFile("history.txt.damaged"), "first\n");
    EXPECT_TRUE(fs::is_directory("history.txt.damaged-2"));
    // Damaged again while the window runs: the next save sets it aside too
    // and tells it, then writes the history.
    writeFile(HISTORY_FILE, "garbage\n");
    ViewHistory history(A);
    history.push(B);
    file.save(history);
    EXPECT_NE(file.report().find("kept aside as history.txt.damaged-4"), std::string::npos) << file.report();
    EXPECT_EQ(readFile("history.txt.damaged-4"), "garbage\n");
    EXPECT_EQ(loadHistory(HISTORY_FILE).history.steps, (std::vector<SeedView>{A, B}));
}

// A history that cannot be opened or read stays where it is at the start,
// and every save then refuses, naming it and what to do, rather than
// write over it. A named pipe is never waited on.
TEST_F(HistoryHostile, OneThatCannotBeReadIsNeverWrittenOver) {
    const bool root = ::geteuid() == 0;
    std::optional<test_support::SocketFile> socket;
    const struct {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a named pipe", [] { ASSERT_TRUE(test_support::makeFifo(HISTORY_FILE)); },
         "history.txt: is not a regular file (a named pipe)"},
        {"a socket", [&] { socket.emplace(HISTORY_FILE); },
         std::string("history.txt: cannot open it (") + std::strerror(ENXIO) + ")"},
        // Root reads every file; the pipe and the socket stand for this there.
        {"a file no one may read",
         [root] {
             writeFile(HISTORY_FILE, "at 0\n62.9\n");
             if (!root) fs::permissions(HISTORY_FILE, fs::perms::none);
         },
         root ? "" : "history.txt: cannot open it (Permission denied)"},
    };
    for (const auto& c : cases) {
        if (c.reason.empty()) continue;
        SCOPED_TRACE(c.what);
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(HISTORY_FILE, &before), 0);
        test_support::HangGuard guard(HISTORY_FILE, 20);
        HistoryOnDisk file;
        EXPECT_EQ(thrown([&] { file.load(); }), c.reason);
        ViewHistory history(A);
        history.push(B);
        const std::string message = thrown([&] { file.save(history); });
        EXPECT_EQ(message, c.reason + "; not written: make it a readable file or move it away");
        EXPECT_FALSE(guard.stop()) << "waited on the named pipe";
        struct stat after {};
        ASSERT_EQ(::lstat(HISTORY_FILE, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the history was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(fs::exists("history.txt.damaged"));
        socket.reset();
        if (fs::exists(fs::symlink_status(HISTORY_FILE))) fs::permissions(HISTORY_FILE, fs::perms::owner_all);
        fs::remove(HISTORY_FILE);
    }
}

// Views another process adds to the history after the start are kept by
// every later save, behind this run's views, with the position moved along;
// the views of this run are saved as they are.
TEST_F(HistoryHostile, AnotherWritersViewsSurviveTheSaves) {
    writeFile(HISTORY_FILE, "at 0\n" + image_util::viewText(A) + "\n");
    HistoryOnDisk file;
    const LoadedHistory loaded = file.load();
    ASSERT_EQ(loaded.damage, "");
    ViewHistory history = restoredHistory(loaded.history, B);  // A, B on screen
    ASSERT_EQ(std::system(("printf '%s\\n' '" + image_util::viewText(E) + "' >> " + HISTORY_FILE).c_str()), 0);
    history.push(C);
    file.save(history);
    SavedHistory saved = loadHistory(HISTORY_FILE).history;
    EXPECT_EQ(saved.steps, (std::vector<SeedView>{E, A, B, C}));
    EXPECT_EQ(saved.at, 3u);
    // Still there at the next save, which changes only this run's part.
    history.goBack();
    history.push(D);
    file.save(history);
    saved = loadHistory(HISTORY_FILE).history;
    EXPECT_EQ(saved.steps, (std::vector<SeedView>{E, A, B, D}));
    EXPECT_EQ(saved.at, 3u);
}

// A named pipe at the history's name is refused by the writer at once.
TEST_F(HistoryHostile, SavingOverANamedPipeIsRefused) {
    ASSERT_TRUE(test_support::makeFifo(HISTORY_FILE));
    test_support::HangGuard guard(HISTORY_FILE, 20);
    EXPECT_EQ(thrown([] { saveHistory(HISTORY_FILE, ViewHistory(A)); }),
              "history.txt: is not a regular file (a named pipe); not written");
    EXPECT_FALSE(guard.stop()) << "waited on the named pipe";
    EXPECT_TRUE(fs::is_fifo(HISTORY_FILE));
}
