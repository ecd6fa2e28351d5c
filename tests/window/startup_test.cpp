// The built program started as a child process in a prepared folder, on
// Qt's offscreen platform: a folder it cannot work in ends it at once with a
// message and exit status 1; a good one keeps it running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMessageBox>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "home.hpp"
#include "lock_holder.hpp"
#include "modal_script.hpp"
#include "start_failure.hpp"
#include "live_window.hpp"
#include "replace_file.hpp"
#include "temp_holder.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using live_window::holdsAllKeys;
using live_window::START_STATE;

namespace {

struct Outcome {
    bool exited = false;  // false: still running when the wait ended, then killed
    int status = -1;      // exit status when it exited
    std::string err;
    long long peakBytes = 0;  // the most memory it held (resident), when it exited
};

// Runs `binary` in `folder` for at most `wait`.
Outcome runProgram(const fs::path& folder, std::chrono::milliseconds wait,
                   const std::string& binary = QUORVANE_BINARY) {
    test_support::TempDir logs;
    const std::string errPath = logs / "stderr";
    const std::string workDir = folder.string();
    // The test program runs with QT_QPA_PLATFORM=offscreen, which the child
    // inherits; between fork and exec it calls nothing but the system.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        if (err < 0 || null < 0 || ::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::dup2(err, 2);
        ::dup2(null, 1);
        ::dup2(null, 0);
        ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        rusage usage{};
        if (::wait4(child, &status, WNOHANG, &usage) == child) {
            outcome.exited = true;
            outcome.peakBytes = static_cast<long long>(usage.ru_maxrss) * 1024;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!outcome.exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    } else {
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    outcome.err = test_support::readFile(errPath);
    return outcome;
}

class StartUp : public ::testing::Test {
protected:
    test_support::TempDir dir;
    const std::string startScreen = (fs::path(QUORVANE_SOURCE_DIR) / quorvane::START_SCREEN).string();

    void SetUp() override {
        test_support::writeFile(dir / quorvane::STATE_FILE, START_STATE);
        fs::create_directory(dir / "temp_images");
        fs::create_directory(dir / "output_images");
        fs::copy_file(startScreen, dir / quorvane::START_SCREEN);
    }
    std::string state() const { return test_support::readFile(dir / quorvane::STATE_FILE); }

    // The program as a package installs it under `prefix`: bin/quorvane with
    // its run-time data in share/quorvane. Returns the program's path.
    fs::path installedProgram(const fs::path& prefix) const {
        fs::create_directories(prefix / "bin");
        const fs::path program = prefix / "bin/quorvane";
        fs::copy_file(QUORVANE_BINARY, program);
        const fs::path data = prefix / "bin" / quorvane::INSTALLED_DATA;
        fs::create_directories(data);
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "state.txt", data / "state.txt");
        fs::copy_file(startScreen, data / "start_screen.png");
        return program;
    }

    // Starts the program, which must end at once with status 1 and a
    // message naming `named`.
    void expectCannotStart(const std::string& named) {
        const Outcome outcome = runProgram(dir.path(), std::chrono::seconds(60));
        ASSERT_TRUE(outcome.exited) << "still running after a minute";
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("Quorvane cannot start: "), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(named), std::string::npos) << outcome.err;
        if (!test_support::ADDRESS_SANITIZER) {
            EXPECT_LT(outcome.peakBytes, 100LL << 20) << "memory held before giving up";
        }
    }
};

}  // namespace

TEST_F(StartUp, GoodFolderKeepsRunning) {
    // Files of the user's that look like temporary files (of other
    // programs) stay: nothing is removed by its name alone.
    test_support::writeFile(dir / "state.txt.tmp-Ab12Cd", "current_seed,abc\n");
    test_support::writeFile(dir / "state.txt.tmp-backup", "current_seed,abc\n");
    test_support::writeFile(dir / "state.txt.backup", "current_seed,abc\n");
    const Outcome outcome = runProgram(dir.path(), std::chrono::seconds(3));
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_TRUE(fs::exists(dir / "state.txt.tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(dir / "state.txt.tmp-backup"));
    EXPECT_TRUE(fs::exists(dir / "state.txt.backup"));
    EXPECT_EQ(outcome.err.find("Quorvane"), std::string::npos) << outcome.err;
    EXPECT_EQ(state(),
              "output_path,output_images\ncurrent_seed,0.0001\noutput_resolution,1080\nzoom_choice,4\n"
              "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n\n");
}

TEST_F(StartUp, StartScreenUnusable) {
    const std::string png = test_support::readFile(startScreen);
    const std::string target = dir / quorvane::START_SCREEN;
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"missing", [&] { fs::remove(target); }},
        {"not a picture", [&] { test_support::writeFile(target, "hello, not a PNG\n"); }},
        {"empty", [&] { test_support::writeFile(target, ""); }},
        {"cut off", [&] { test_support::writeFile(target, png.substr(0, png.size() / 3)); }},
        {"a folder", [&] {
             fs::remove(target);
             fs::create_directory(target);
         }},
        {"no temp_images folder", [&] { fs::remove_all(dir / "temp_images"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        expectCannotStart(std::string(quorvane::START_SCREEN) + ": missing or not a readable picture");
        EXPECT_TRUE(holdsAllKeys(state())) << state();
        fs::remove_all(target);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(startScreen, target);
    }
}

TEST_F(StartUp, StateFileUnusable) {
    const std::string file = dir / quorvane::STATE_FILE;
    const std::string lacking = live_window::withLine(START_STATE, "zoomY2", std::nullopt);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* named;
    } cases[] = {
        {"missing", [&] { fs::remove(file); }, "state.txt: cannot open for reading"},
        {"a folder", [&] {
             fs::remove(file);
             fs::create_directory(file);
         },
         "state.txt: cannot read (Is a directory)"},
        {"a key missing", [&] { test_support::writeFile(file, lacking); }, "no line holds the key \"zoomY2\""},
        {"empty", [&] { test_support::writeFile(file, ""); }, "no line holds the key \"output_path\""},
        // Nothing may wait on a pipe or read a device without end.
        {"a named pipe", [&] {
             fs::remove(file);
             ::mkfifo(file.c_str(), 0600);
         },
         "state.txt: cannot read (a named pipe, not a regular file)"},
        {"a link to /dev/zero", [&] {
             fs::remove(file);
             fs::create_symlink("/dev/zero", file);
         },
         "state.txt: cannot read (a character device, not a regular file)"},
        {"far too large", [&] { test_support::writeFile(file, START_STATE + std::string(64u << 20, '\n')); },
         "bytes or more; a state file holds at most"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const std::string before = fs::is_regular_file(file) ? state() : fs::is_fifo(file) ? "<pipe>" : "";
        expectCannotStart(c.named);
        // Nothing written, nothing created.
        EXPECT_EQ(fs::is_regular_file(file) ? state() : fs::is_fifo(file) ? "<pipe>" : "", before);
        int files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, fs::exists(fs::symlink_status(file)) ? 3 : 2);  // and temp_images, output_images
        fs::remove_all(file);
        test_support::writeFile(file, START_STATE);
    }
}

TEST_F(StartUp, StateFileReadOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "access() grants root every write; see StateFileUnusable";
    fs::permissions(dir / quorvane::STATE_FILE, fs::perms::owner_read);
    expectCannotStart("state.txt: is not writable");
    EXPECT_EQ(state(), START_STATE);
}

TEST_F(StartUp, LeftoversOfKilledWritesAreRemovedAtStart) {
    // Temporary files of writes cut short, in the two folders the window
    // writes: those whose writer is gone (no lock held) are removed at
    // start; one whose writer still runs (it holds its lock, whatever the
    // process id in its name), and the user's own hidden files, stay.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const auto deadName = [&](const std::string& path, unsigned k) {
        std::string name = fs::path(image_util::temporaryName(path, k)).filename().string();
        std::string mine(1, '-');
        mine += std::to_string(::getpid());
        mine += '-';
        const std::size_t at = name.rfind(mine);
        return name.substr(0, at) + "-" + std::to_string(gone) + "-" + name.substr(at + mine.size());
    };
    const std::string inHome = deadName(dir / "state.txt", 4);
    const std::string inOutput = deadName(dir / "output_images/31.9435.png", 0);
    const std::string running =
        fs::path(image_util::temporaryName(dir / "output_images/62.9.mp4", 2)).filename().string();
    test_support::writeFile(dir / inHome, "current_seed,abc\n");
    test_support::writeFile(dir / ("output_images/" + inOutput), std::string(100000, 'p'));
    test_support::writeFile(dir / ("output_images/" + running), "in the making");
    test_support::writeFile(dir / "output_images/.hidden", "mine");
    ASSERT_TRUE(image_util::isTemporaryName(inHome));
    // A writer in another PID namespace: the process id in its name is
    // dead here, and its lock is held.
    const std::string elsewhere = deadName(dir / "output_images/5.png", 1);
    test_support::writeFile(dir / ("output_images/" + elsewhere), "in the making elsewhere");
    const pid_t writer = temp_holder::locking(dir / ("output_images/" + running));
    const pid_t otherNamespace = temp_holder::locking(dir / ("output_images/" + elsewhere));

    const Outcome outcome = runProgram(dir.path(), std::chrono::seconds(3));
    temp_holder::end(writer);
    temp_holder::end(otherNamespace);
    EXPECT_EQ(test_support::readFile(dir / ("output_images/" + elsewhere)), "in the making elsewhere");
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_FALSE(fs::exists(dir / inHome));
    EXPECT_FALSE(fs::exists(dir / ("output_images/" + inOutput)));
    EXPECT_EQ(test_support::readFile(dir / ("output_images/" + running)), "in the making");
    EXPECT_EQ(test_support::readFile(dir / "output_images/.hidden"), "mine");
}

namespace {

// Sets an environment variable for the object's lifetime; the programs
// started meanwhile inherit it.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

// The program as a package installs it: bin/quorvane with its run-time data
// in share/quorvane. Started from a folder without state.txt it prepares its
// home and works there; started in a folder with one, it works in that.
TEST_F(StartUp, InstalledProgramWorksInItsHomeUnlessStartedInAPreparedFolder) {
    test_support::TempDir prefix;
    const fs::path program = installedProgram(prefix.path());
    test_support::TempDir elsewhere;
    const fs::path home = elsewhere.path() / "home";
    const EnvironmentVariable quorvaneHome("QUORVANE_HOME", home.string());

    // From an empty folder: the home is made and used, the folder untouched.
    const fs::path empty = elsewhere.path() / "empty";
    fs::create_directory(empty);
    Outcome outcome = runProgram(empty, std::chrono::seconds(3), program.string());
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_TRUE(fs::is_empty(empty));
    EXPECT_TRUE(fs::is_directory(home / "output_images"));
    EXPECT_EQ(test_support::readFile((home / quorvane::START_SCREEN).string()), test_support::readFile(startScreen));
    // What start-up leaves in every state file.
    const std::string started =
        "output_path,output_images\ncurrent_seed,0.0001\noutput_resolution,1080\nzoom_choice,4\n"
        "zoomX1,0\nzoomX2,0\nzoomY1,9\nzoomY2,9\n\n";
    EXPECT_EQ(test_support::readFile((home / "state.txt").string()), started);

    // A home in use keeps its state; start-up resets what it always resets.
    test_support::writeFile((home / "state.txt").string(),
                            live_window::withLine(START_STATE, "output_path", std::string("/somewhere/else")));
    test_support::writeFile((home / "output_images/kept.png").string(), "a saved picture");
    outcome = runProgram(empty, std::chrono::seconds(3), program.string());
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_EQ(test_support::readFile((home / "state.txt").string()), started);
    EXPECT_EQ(test_support::readFile((home / "output_images/kept.png").string()), "a saved picture");

    // From a prepared folder: that folder, and the home is left alone.
    fs::remove_all(home);
    outcome = runProgram(dir.path(), std::chrono::seconds(3), program.string());
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_FALSE(fs::exists(home));
    EXPECT_TRUE(holdsAllKeys(state()));
}

// A second start of the installed program in a home whose window runs is
// refused before it writes anything there: the start screen and the state
// file stay as the running window has them.
TEST_F(StartUp, ARefusedSecondStartWritesNothingInTheHome) {
    test_support::TempDir prefix;
    const fs::path program = installedProgram(prefix.path());
    test_support::TempDir elsewhere;
    const fs::path home = elsewhere.path() / "home";
    const EnvironmentVariable quorvaneHome("QUORVANE_HOME", home.string());
    fs::create_directories(home / "temp_images");
    test_support::writeFile((home / quorvane::START_SCREEN).string(), "the running window's start screen");
    test_support::writeFile((home / "state.txt").string(), "the running window's state\n");

    // A process holding the home's lock, as a running window does.
    const pid_t holder = lock_holder::start(home.string());
    const fs::path empty = elsewhere.path() / "empty";
    fs::create_directory(empty);
    const Outcome outcome = runProgram(empty, std::chrono::seconds(60), program.string());
    lock_holder::end(holder);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("is already running in"), std::string::npos) << outcome.err;
    EXPECT_EQ(test_support::readFile((home / quorvane::START_SCREEN).string()), "the running window's start screen");
    EXPECT_EQ(test_support::readFile((home / "state.txt").string()), "the running window's state\n");
    EXPECT_FALSE(fs::exists(home / "output_images"));
}

// Without its run-time data, the same program started in a folder without
// state.txt ends as the built one does.
TEST_F(StartUp, ProgramWithoutInstalledDataNeverMakesAHome) {
    test_support::TempDir elsewhere;
    const fs::path home = elsewhere.path() / "home";
    const EnvironmentVariable quorvaneHome("QUORVANE_HOME", home.string());
    fs::remove(dir / quorvane::STATE_FILE);
    expectCannotStart("state.txt: cannot open for reading");
    EXPECT_FALSE(fs::exists(home));
}

// Whether a failure at start is also shown in a dialog: only when standard
// error is not a terminal (nobody would read it) and the platform shows
// windows to someone.
TEST(StartFailure, ADialogOnlyWhereNobodyReadsStandardError) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(side, 0);
    const int file = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(file, 0);
    const struct {
        const char* what;
        int fd;
        const char* platform;
        bool dialog;
    } cases[] = {
        {"a pipe on a desktop", pipeEnds[1], "xcb", true},
        {"a file on a desktop", file, "wayland", true},
        {"a terminal on a desktop", side, "xcb", false},
        {"a pipe, offscreen", pipeEnds[1], "offscreen", false},
        {"a pipe, minimal", pipeEnds[1], "minimal", false},
        {"a terminal, offscreen", side, "offscreen", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quorvane::start_failure_needs_dialog(c.fd, c.platform), c.dialog) << c.what;
    for (int fd : {pipeEnds[0], pipeEnds[1], terminal, side, file}) ::close(fd);
}

// The dialog shows the message and returns once it is closed.
TEST(StartFailure, TheDialogShowsTheMessageUntilClosed) {
    const std::string text = "Quorvane cannot start: state.txt: cannot open for reading (No such file or directory)";
    std::string shownTitle, shownText;
    test_support::ModalScript script({[&](QDialog* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(box, nullptr) << shown->windowTitle().toStdString();
        shownTitle = box->windowTitle().toStdString();
        shownText = box->text().toStdString();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }});
    quorvane::show_start_failure(text);
    EXPECT_EQ(script.shown(), 1);
    EXPECT_EQ(shownTitle, quorvane::START_FAILURE_TITLE);
    EXPECT_EQ(shownText, text);
}
