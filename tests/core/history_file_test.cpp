// The history file: saved and read back across restarts, damaged files set
// aside, and whole after the writer is killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "history_file.hpp"
#include "replace_file.hpp"
#include "temp_holder.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using image_util::SeedView;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

namespace {

const SeedView START{0.0001, image_util::FULL_WINDOW};
const SeedView A{62.9, image_util::FULL_WINDOW};
const SeedView A_CENTRE{62.9, {{3, 3}, {6, 6}}};
const SeedView B{31.9435, image_util::FULL_WINDOW};
const SeedView B_CORNER{31.9435, {{0, 0}, {1, 1}}};

std::vector<SeedView> stepsOf(const ViewHistory& h) { return {h.steps().begin(), h.steps().end()}; }

class HistoryFile : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
};

}  // namespace

// Saved, read back by the next run, and restored behind its start view:
// Back walks through the last run's views up to the one that was on screen.
TEST_F(HistoryFile, RestartRoundTripPutsTheLastRunBehindTheStart) {
    ViewHistory run(START);
    for (const SeedView& v : {A, A_CENTRE, B, B_CORNER}) run.push(v);
    run.goBack();  // B on screen, B_CORNER ahead
    saveHistory(HISTORY_FILE, run);
    EXPECT_EQ(readFile(HISTORY_FILE),
              "at 3\n0.0001@0.0,0.0,9.0,9.0\n62.9@0.0,0.0,9.0,9.0\n62.9@3.0,3.0,6.0,6.0\n"
              "31.9435@0.0,0.0,9.0,9.0\n31.9435@0.0,0.0,1.0,1.0\n");

    const LoadedHistory loaded = loadHistory(HISTORY_FILE);
    EXPECT_EQ(loaded.damage, "");
    EXPECT_EQ(loaded.history.steps, stepsOf(run));
    EXPECT_EQ(loaded.history.at, 3u);

    ViewHistory next = restoredHistory(loaded.history, START);
    EXPECT_EQ(next.current(), START);
    std::vector<SeedView> back;
    for (; next.previous(); next.goBack()) back.push_back(*next.previous());
    EXPECT_EQ(back, (std::vector<SeedView>{B, A_CENTRE, A, START}));
    EXPECT_EQ(stepsOf(next), (std::vector<SeedView>{START, A, A_CENTRE, B, START}));

    // The next run's save holds it all, and the one after reads it.
    saveHistory(HISTORY_FILE, next);
    EXPECT_EQ(loadHistory(HISTORY_FILE).history.steps, stepsOf(next));
}

TEST_F(HistoryFile, NoFileIsAnEmptyHistory) {
    const LoadedHistory loaded = loadHistory(HISTORY_FILE);
    EXPECT_TRUE(loaded.history.steps.empty());
    EXPECT_EQ(loaded.damage, "");
    const ViewHistory fresh = restoredHistory(loaded.history, START);
    EXPECT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh.previous(), nullptr);
    EXPECT_FALSE(fs::exists(HISTORY_FILE));
}

// Every way a file can be damaged: set aside whole as history.txt.damaged,
// the cause told with the file's name, and the history starts empty.
TEST_F(HistoryFile, DamagedFilesAreSetAsideAndReported) {
    struct Case {
        const char* what;
        std::string content;
        std::string cause;
    };
    const Case cases[] = {
        {"empty", "", "is empty"},
        {"no position", "62.9\n", "line 1: \"62.9\" is not \"at K\""},
        {"position only", "at 0\n", "holds no views"},
        {"position beyond", "at 2\n62.9\n31.9435\n", "the position 2 is beyond its 2 views"},
        {"bad view", "at 0\n62.9\n62.9@1,2\n", "line 3: view \"62.9@1,2\""},
        {"negative position", "at -1\n62.9\n", "is not \"at K\""},
        {"cut mid-line", "at 1\n62.9\n31.94@0.0,0.0,", "line 3: "},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(HISTORY_FILE, c.content);
        const LoadedHistory loaded = loadHistory(HISTORY_FILE);
        EXPECT_TRUE(loaded.history.steps.empty());
        EXPECT_EQ(loaded.damage.rfind(std::string(HISTORY_FILE) + ": ", 0), 0u) << loaded.damage;
        EXPECT_NE(loaded.damage.find(c.cause), std::string::npos) << loaded.damage;
        EXPECT_NE(loaded.damage.find("kept aside as history.txt.damaged"), std::string::npos) << loaded.damage;
        EXPECT_FALSE(fs::exists(HISTORY_FILE));
        EXPECT_EQ(readFile("history.txt.damaged"), c.content);
        // The next case's copy would go to history.txt.damaged-2: an
        // earlier copy is never replaced.
        fs::remove("history.txt.damaged");
    }
    // More steps than a history holds.
    std::string many = "at 0\n";
    for (std::size_t i = 0; i <= ViewHistory::MAX_STEPS; ++i) many += "2.5\n";
    writeFile(HISTORY_FILE, many);
    EXPECT_NE(loadHistory(HISTORY_FILE).damage.find("more than 100000 views"), std::string::npos);
}

// A history written with CRLF line ends (edited on another system, or
// copied through one) loads its views and position as with LF.
TEST_F(HistoryFile, CrLfLineEndsLoadTheViews) {
    ViewHistory run(START);
    for (const SeedView& v : {A, A_CENTRE, B_CORNER}) run.push(v);
    run.goBack();
    std::string crlf;
    for (char c : historyText(run)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile(HISTORY_FILE, crlf);
    const LoadedHistory loaded = loadHistory(HISTORY_FILE);
    EXPECT_EQ(loaded.damage, "");
    EXPECT_EQ(loaded.history.steps, (std::vector<SeedView>{START, A, A_CENTRE, B_CORNER}));
    EXPECT_EQ(loaded.history.at, 2u);
    EXPECT_EQ(readFile(HISTORY_FILE), crlf);
    EXPECT_FALSE(fs::exists("history.txt.damaged"));
}

// A history that is there but cannot be opened is not damaged: it stays
// where it is, and the error, of its own kind, says why.
TEST_F(HistoryFile, OneThatCannotBeOpenedStaysWhereItIs) {
    test_support::SocketFile socket(HISTORY_FILE);
    try {
        loadHistory(HISTORY_FILE);
        ADD_FAILURE() << "loaded";
    } catch (const image_util::FileError& e) {
        EXPECT_EQ(e.fault(), image_util::FileFault::CannotOpen);
        EXPECT_EQ(e.what(), std::string(HISTORY_FILE) + ": cannot open it (" + std::strerror(ENXIO) + ")");
    }
    EXPECT_TRUE(fs::exists(HISTORY_FILE));
    EXPECT_FALSE(fs::exists("history.txt.damaged"));
}

TEST(ViewHistorySteps, RestoredFromStepsKeepsTheNewestAndThePosition) {
    EXPECT_THROW(ViewHistory({}, 0), std::invalid_argument);
    EXPECT_THROW(ViewHistory({A, B}, 2), std::invalid_argument);
    const ViewHistory two({A, B}, 0);
    EXPECT_EQ(two.current(), A);
    EXPECT_EQ(*two.next(), B);
    std::vector<SeedView> steps(ViewHistory::MAX_STEPS + 5, A);
    steps.front() = B;
    steps.back() = B_CORNER;
    const ViewHistory full(steps, steps.size() - 1);
    EXPECT_EQ(full.size(), ViewHistory::MAX_STEPS);
    EXPECT_EQ(full.current(), B_CORNER);
    EXPECT_EQ(full.steps().front(), A);  // the oldest dropped
}

// A writer killed at any moment leaves the previous history whole, or the
// new one: never a part of one.
TEST_F(HistoryFile, KilledWhileSavingLeavesAWholeFile) {
    // Two histories of many steps, so that a write takes long enough to be
    // met by the kills.
    ViewHistory first(START), second(START);
    for (int i = 0; i < 20000; ++i) {
        first.push({1.0 + i / 10000.0, {{0, 0}, {1.0 / (i + 1), 3}}});
        second.push({50.0 + i / 10000.0, {{1, 1}, {2, 2.0 + i}}});
    }
    const std::string firstText = historyText(first), secondText = historyText(second);
    saveHistory(HISTORY_FILE, first);
    const auto t0 = std::chrono::steady_clock::now();
    saveHistory(HISTORY_FILE, second);
    saveHistory(HISTORY_FILE, first);
    const auto perSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) / 2;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<long> delay(0, std::max<long>(4 * perSave.count(), 500));

    constexpr int KILLS = 60;
    int changed = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        saveHistory(HISTORY_FILE, first);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (unsigned round = 0;; ++round) saveHistory(HISTORY_FILE, round % 2 == 0 ? second : first);
            } catch (...) {
                ::_exit(2);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        const std::string content = readFile(HISTORY_FILE);
        ASSERT_TRUE(content == firstText || content == secondText) << "after kill " << kill << ": "
                                                                    << content.size() << " bytes";
        if (content == secondText) ++changed;
        const LoadedHistory loaded = loadHistory(HISTORY_FILE);
        ASSERT_EQ(loaded.damage, "");
    }
    EXPECT_GT(changed, 0);  // the kills met finished writes too

    // The killed writers' temporary files are cleared away; a running
    // process's, and other files, stay.
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator("."))
        leftovers += entry.path().filename().string().rfind(".history.txt.part-", 0) == 0;
    const std::string own = image_util::temporaryName(HISTORY_FILE, 7);  // a running writer's, locked
    for (const std::string& name : {own, std::string(".history.txt.part-x-1"), std::string("history.txt.part-1-1"),
                                    std::string(".state.txt.part-999999-1")})
        writeFile(name, "keep");
    const pid_t writer = temp_holder::locking(own);
    EXPECT_EQ(image_util::removeLeftovers("."), leftovers);
    temp_holder::end(writer);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{own, ".history.txt.part-x-1", ".state.txt.part-999999-1", "history.txt",
                                               "history.txt.part-1-1"}));
    std::cout << "[ INFO     ] " << KILLS << " kills, " << changed << " after a finished save of the other history, "
              << leftovers << " temporary files left\n";
}
