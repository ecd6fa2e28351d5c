// The state file when the program dies in the middle of writing it: a child
// process writes it in a loop and is killed with SIGKILL at random moments,
// again and again. After every kill the file must hold all eight keys, each
// value whole, and every write either done or not done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "state_file.hpp"
#include "test_support.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const std::array<std::string, 8> KEYS = {"output_path", "current_seed", "output_resolution", "zoom_choice",
                                         "zoomX1",      "zoomX2",       "zoomY1",            "zoomY2"};
using Values = std::array<std::string, 8>;
const Values SET_A = {"pictures/a", "1.5", "100", "1", "0", "0", "9", "9"};
const Values SET_B = {"pictures/b", "62.9", "2560", "7", "3.0", "4.5", "6.0", "7.25"};

std::string fileOf(const Values& values) {
    std::string out;
    for (std::size_t i = 0; i < KEYS.size(); ++i) out += KEYS[i] + "," + values[i] + "\n";
    return out + "\n";
}

// The writes of the child: rounds that alternate between the two sets,
// B first; even pairs of rounds key by key, odd pairs all keys in one write.
[[noreturn]] void writeForever() {
    try {
        for (unsigned round = 0;; ++round) {
            const Values& values = round % 2 == 0 ? SET_B : SET_A;
            if (round / 2 % 2 == 0) {
                for (std::size_t i = 0; i < KEYS.size(); ++i) writeState(KEYS[i], values[i]);
            } else {
                std::vector<std::pair<std::string, std::string>> all;
                for (std::size_t i = 0; i < KEYS.size(); ++i) all.emplace_back(KEYS[i], values[i]);
                writeStates(all);
            }
        }
    } catch (...) {
        ::_exit(2);
    }
}

// True when `content` is a file the writes above can leave: the eight keys
// in order, the first `i` with the values of one set and the rest with the
// other's, for some i; `mixed` tells whether both sets appear.
bool isConsistent(const std::string& content, bool& mixed) {
    for (std::size_t i = 0; i <= KEYS.size(); ++i)
        for (const auto& [first, rest] : {std::pair{&SET_A, &SET_B}, std::pair{&SET_B, &SET_A}}) {
            Values values = *rest;
            for (std::size_t k = 0; k < i; ++k) values[k] = (*first)[k];
            if (content == fileOf(values)) {
                mixed = i > 0 && i < KEYS.size();
                return true;
            }
        }
    return false;
}

class StateCrash : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
};

}  // namespace

TEST_F(StateCrash, KilledWritersLeaveAWholeFile) {
    // Kill within the time of some twenty writes, whatever the disk's speed.
    test_support::writeFile(STATE_FILE, fileOf(SET_A));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) writeState("zoom_choice", "1");
    const auto perWrite =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 8;
    std::mt19937 random(20261215);
    std::uniform_int_distribution<long> delay(0, std::max<long>(20 * perWrite.count(), 200));

    constexpr int KILLS = 200;
    int changed = 0, mixed = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        test_support::writeFile(STATE_FILE, fileOf(SET_A));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) writeForever();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        const std::string content = test_support::readFile(STATE_FILE);
        bool both = false;
        ASSERT_TRUE(isConsistent(content, both)) << "after kill " << kill << ":\n" << content;
        for (std::size_t k = 0; k < KEYS.size(); ++k) ASSERT_FALSE(readState(KEYS[k]).empty());
        if (content != fileOf(SET_A)) ++changed;
        if (both) ++mixed;
    }
    // The kills must have met the writes, or nothing was tried.
    EXPECT_GT(changed, 0);

    // A kill between creating the temporary file and renaming it leaves the
    // temporary file behind; reading takes no notice of any of them, even
    // when they hold other values.
    const std::string content = test_support::readFile(STATE_FILE);
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind("state.txt.", 0) == 0 ||
            entry.path().filename().string().rfind(".state.txt.part-", 0) == 0) {
            ++leftovers;
            test_support::writeFile(entry.path().string(), "current_seed,abc\n");
        }
    for (std::size_t k = 0; k < KEYS.size(); ++k) {
        const std::string value = readState(KEYS[k]);
        EXPECT_TRUE(value == SET_A[k] || value == SET_B[k]) << KEYS[k] << " = " << value;
    }
    // Start-up clears them away, and nothing else: files of the user's
    // that look like other programs' temporary files stay.
    const std::vector<std::string> others = {"state.txt.backup",    "state.txt.tmp-abc",    "state.txt.tmp-abcdefg",
                                             "state.txt.tmp-ab.def", "other.tmp-abcdef",     "state.txt.tmp-backup",
                                             "state.txt.tmp-Ab12Cd"};
    for (const std::string& name : others) test_support::writeFile(name, "keep");
    fs::create_directory("state.txt.tmp-folder");
    removeStaleTempFiles();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        ++files;
        EXPECT_TRUE(name == STATE_FILE || name == "state.txt.tmp-folder" ||
                    std::find(others.begin(), others.end(), name) != others.end())
            << name;
    }
    EXPECT_EQ(files, static_cast<int>(others.size()) + 2);
    EXPECT_EQ(test_support::readFile(STATE_FILE), content);

    std::cout << "[ INFO     ] " << KILLS << " kills: " << changed << " after some write, " << mixed
              << " between the writes of one round; " << leftovers << " temporary files left\n";
}

TEST(StateWrites, SeveralValuesInOneWrite) {
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
    struct Case {
        const char* before;
        std::vector<std::pair<std::string, std::string>> values;
        const char* after;
    };
    const Case cases[] = {
        {"a,1\nb,2\nc,3\n", {{"c", "x"}, {"a", "y"}}, "a,y\nb,2\nc,x\n\n"},
        {"a,1\r\n\r\nb,2\na,3\n", {{"a", "0"}}, "a,0\nb,2\na,0\n\n"},
        {"a,1\nb,2\n", {{"z", "9"}, {"b", "8"}}, "a,1\nb,8\n\n"},  // no line for z: not added
        {"a,1\n", {}, "a,1\n\n"},
    };
    for (const Case& c : cases) {
        test_support::writeFile(STATE_FILE, c.before);
        writeStates(c.values);
        EXPECT_EQ(test_support::readFile(STATE_FILE), c.after) << c.before;
    }
}
