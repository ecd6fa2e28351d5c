/*
 * Checks how a text file of "key,value" lines is read and rewritten, by putting exact bytes on
 * disk, calling the state functions and comparing the value, the error text or the whole file
 * afterwards. The calls take no path and work on STATE_FILE in the current folder, so the fixture
 * gives each test a folder of its own to work in. Failures are expected as std::runtime_error,
 * whose text must lead the user to the key or the file at fault.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "state_file.hpp"
#include "test_support.hpp"

using namespace quorvane;
using test_support::readFile;
using test_support::writeFile;

namespace {

const std::string EIGHT_KEYS =
    "output_path,output_images\ncurrent_seed,0.0001\noutput_resolution,1080\nzoom_choice,4\n"
    "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n\n";

// cwd is built from dir.path(), so dir must stay declared first; members are destroyed in reverse
// order, which ends cwd before dir.
class StateFile : public ::testing::Test {
protected:
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
};

// Returns "" when f throws nothing, so a test for failure compares with "" or searches the text
// for a name.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_F(StateFile, ReadRules) {
    struct Case {
        const char* content;
        const char* key;
        const char* expected;
    };
    // The first comma ends the key and the rest is the value, trimmed at both ends: "path,/x,y/z"
    // gives "/x,y/z". Of two lines with the same key the last one counts. An empty value is a
    // valid result, not an error.
    const Case cases[] = {
        {"a,1\nb,2\n", "b", "2"},
        {"a,  spaced \t\n", "a", "spaced"},
        {"a,1\r\nb,2\r\n", "a", "1"},
        {"a,first\na,second\n", "a", "second"},
        {"path,/x,y/z\n", "path", "/x,y/z"},
        {"path,zoomX1\nzoomX1,5\n", "zoomX1", "5"},
        {"a\na,3", "a", "3"},  // a line without a comma is passed over; no final line end
        {"a,\n", "a", ""},
        {"\n\na,7\n\n", "a", "7"},
    };
    for (const Case& c : cases) {
        writeFile(STATE_FILE, c.content);
        EXPECT_EQ(readState(c.key), c.expected) << c.content;
    }
}

TEST_F(StateFile, KeysAreExact) {
    writeFile(STATE_FILE, " a,1\nA,2\n");
    EXPECT_NE(errorOf([] { readState("a"); }), "");
    // The key of this line is "folder" and its value "zoomX1,5", so zoomX1 has no line and reading
    // it must fail.
    writeFile(STATE_FILE, "folder,zoomX1,5\n");
    const std::string error = errorOf([] { readState("zoomX1"); });
    EXPECT_NE(error.find("zoomX1"), std::string::npos) << error;
    EXPECT_NE(error.find("state.txt"), std::string::npos) << error;
}

TEST_F(StateFile, WriteRules) {
    struct Case {
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    };
    // A write changes more than its own line: blank lines go, "\r\n" becomes "\n" and one empty
    // line ends the file. Each line with the key gets the new value, so duplicates stay but agree.
    // Lines without a comma are kept.
    const Case cases[] = {
        {"a,1\nb,2\n", "b", "3", "a,1\nb,3\n\n"},
        {"a,1\n\n\nb,2\n", "a", "x", "a,x\nb,2\n\n"},
        {"a,1\r\nb,2\r\n", "a", "0", "a,0\nb,2\n\n"},
        {"a,1\nb,2\na,3\n", "a", "9", "a,9\nb,2\na,9\n\n"},
        {"a,1\nb,2", "c", "7", "a,1\nb,2\n\n"},
        {"a,1\n", "a", "/home/u/my,folder", "a,/home/u/my,folder\n\n"},
        {"note\na,1\n", "a", "2", "note\na,2\n\n"},
    };
    for (const Case& c : cases) {
        writeFile(STATE_FILE, c.before);
        writeState(c.key, c.value);
        EXPECT_EQ(readFile(STATE_FILE), c.after) << c.before;
    }
    // Writing an unknown key neither throws nor adds a line; only the later read shows that
    // nothing was stored.
    writeFile(STATE_FILE, "a,1\n");
    writeState("path", "x");
    EXPECT_NE(errorOf([] { readState("path"); }), "");
}

TEST_F(StateFile, ValuesRoundTrip) {
    writeFile(STATE_FILE, EIGHT_KEYS);
    writeState("output_path", "/tmp/a, b,c");
    EXPECT_EQ(readState("output_path"), "/tmp/a, b,c");
    // 1/3 has no finite decimal form, so it comes back equal only if the text carries enough
    // digits; 17 significant ones are enough for any double.
    const image_util::ZoomWindow window{{1.0 / 3.0, 0.0123456790123457}, {4.518518518518518, 1e-05}};
    setZoom(window);
    EXPECT_EQ(getZoom(), window);
    resetZoom();
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    EXPECT_EQ(readState("zoomY1"), "9");
    // Resetting the window leaves the other keys alone.
    EXPECT_EQ(readState("zoom_choice"), "4");
}

TEST_F(StateFile, MissingFileNamesIt) {
    for (const auto& action : std::initializer_list<std::function<void()>>{
             [] { readState("a"); }, [] { writeState("a", "1"); }}) {
        const std::string error = errorOf(action);
        EXPECT_NE(error.find("state.txt"), std::string::npos) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(STATE_FILE));  // never created
}

TEST_F(StateFile, BadNumbersNameTheKey) {
    writeFile(STATE_FILE, EIGHT_KEYS);
    // writeState takes any text; the number is checked only when getZoom parses it.
    writeState("zoomY1", "abc");
    const std::string error = errorOf([] { getZoom(); });
    EXPECT_NE(error.find("zoomY1"), std::string::npos) << error;
    EXPECT_NE(error.find("abc"), std::string::npos) << error;
}

TEST_F(StateFile, FailedWriteLeavesTheOldFile) {
    writeFile(STATE_FILE, EIGHT_KEYS);
    // A child process whose files may not grow beyond 64 bytes stands in for
    // a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write past the limit fail
        // with an error that writeState can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeState("output_path", std::string(500, 'p'));
        } catch (const std::runtime_error&) {
            // _exit skips destructors and exit handlers, so the child does not clean up the folder
            // it shares with the parent. Status 3 means the write was refused, 0 that it went
            // through.
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "the write should have failed";
    EXPECT_EQ(readFile(STATE_FILE), EIGHT_KEYS);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++files;
    // The one entry is the state file itself.
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
}
