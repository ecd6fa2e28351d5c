// The real program in a real X server: Xvfb, driven with xdotool pointer
// clicks at the controls' places, checked through its state file, the
// scratch image and saved files against quorvane-render.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "expr_tree.hpp"
#include "history_file.hpp"
#include "new_seeds.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "home.hpp"
#include "home_lock.hpp"
#include "poster_export.hpp"
#include "start_failure.hpp"
#include "state_file.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child process that is killed with the object, and with the test if the
// test itself dies.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::function<void()>& inChild = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (inChild) inChild();
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;  // ended and reaped
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a command and returns its standard output; fails the test when it
// exits with another status than 0.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// A command's standard output without its final line end; "" when it fails.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string numberText(double value) { return image_util::NumberText(value); }

QImage rgb(const std::string& path) { return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB888); }

void drawGrid(QImage& image) {
    const int size = image.width();
    for (int at : {size / 3, 2 * size / 3})
        for (int i = 0; i < size; ++i) {
            image.setPixel(at, i, qRgb(255, 255, 255));
            image.setPixel(i, at, qRgb(255, 255, 255));
        }
}

// The corner of the picture where the mark ("exact") stands over it, at the
// picture's top right: copied from the screen into what it is compared
// with, as it is no part of the picture.
void copyCornerMark(const QImage& screen, QImage& want) {
    const QRect mark(want.width() - 90, 0, 90, 30);
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x) want.setPixel(x, y, screen.pixel(x, y));
}

// A Qt application of this test on the program's X server, to read the
// screen and the clipboard there as another program would; `name` is its
// program name.
class XcbApp {
public:
    explicit XcbApp(const char* name) : name_(name) {}
    XcbApp(const XcbApp&) = delete;
    XcbApp& operator=(const XcbApp&) = delete;
    // The screen's `width` x `height` pixels from (x, y).
    QPixmap shot(int x, int y, int width, int height) const {
        return QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height);
    }
    QImage grab(int x, int y, int width, int height) const {
        return shot(x, y, width, height).toImage().convertToFormat(QImage::Format_RGB888);
    }

private:
    int argc_ = 3;
    std::string name_;
    char platform_[10] = "-platform", xcb_[4] = "xcb";
    char* argv_[4] = {name_.data(), platform_, xcb_, nullptr};
    QGuiApplication app_{argc_, argv_};
};

// The size and place of an X window, as the X server has it.
QRect geometryOf(const std::string& windowId) {
    std::map<std::string, int> values;
    std::string shell = output("xdotool getwindowgeometry --shell " + windowId + " 2>/dev/null");
    std::size_t start = 0;
    while (start < shell.size()) {
        std::size_t end = shell.find('\n', start);
        if (end == std::string::npos) end = shell.size();
        const std::string line = shell.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && line.substr(0, eq) != "WINDOW") values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

class RealWindow : public ::testing::Test {
public:
    test_support::TempDir dir;
    std::unique_ptr<Child> xvfb, program;
    std::string display, windowId;
    std::string screenSize = "1024x1024x24";  // Xvfb's screen: width x height x depth
    bool threshold = false, grid = true;

    void SetUp() override {
        if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/setup.sh installs them)";
        fs::create_directories(dir.path() / "temp_images");
        fs::create_directories(dir.path() / "output_images");
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "state.txt", dir.path() / "state.txt");
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "temp_images/start_screen.png",
                      dir.path() / "temp_images/start_screen.png");

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        xvfb = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screenSize,
                                     "-nolisten", "tcp",
                                     // No reset when the last client leaves: a restarted program (or
                                     // the next xdotool) would find the server resetting and fail.
                                     "-noreset"},
            [&] { close(pipeFds[0]); });
        close(pipeFds[1]);
        // Xvfb writes its display number and a line end once it is ready.
        display = ":";
        char c = 0;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') display += c;
        close(pipeFds[0]);
        ASSERT_GT(display.size(), 1u) << "Xvfb did not start";
        setenv("DISPLAY", display.c_str(), 1);
        launch();
    }

    // Starts the program in the test's folder and waits for its window and
    // its start values.
    void launch() {
        const std::string workDir = dir.path().string();
        program = std::make_unique<Child>(std::vector<std::string>{QUORVANE_BINARY}, [workDir] {
            if (chdir(workDir.c_str()) != 0) _exit(126);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        });
        // The window appears within seconds, or the program has ended.
        waitFor([&] {
            windowId = output("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -n 1");
            return !windowId.empty() || !program->running();
        });
        ASSERT_FALSE(windowId.empty()) << "the program's window did not appear"
                                       << (program->running() ? "" : ": the program has ended");
        test_support::WorkingDir cwd(dir.path());
        ASSERT_TRUE(waitFor([] { return quorvane::readState("current_seed") == "0.0001"; }));
    }

    void TearDown() override {
        program.reset();
        xvfb.reset();
    }

    // A pointer click at window coordinates.
    void clickAt(int x, int y, int button = 1) {
        run("xdotool mousemove --window " + windowId + " " + std::to_string(x) + " " + std::to_string(y) +
            " click " + std::to_string(button));
    }

    std::string state(const std::string& key) {
        test_support::WorkingDir cwd(dir.path());
        return quorvane::readState(key);
    }

    double number(const std::string& key) { return std::stod(state(key)); }

    // The picture quorvane-render makes of the stored seed and window.
    QImage rendered(int size, bool thresholded) {
        const std::string out = (dir.path() / "expected.png").string();
        const std::string window = state("zoomX1") + "," + state("zoomX2") + "," + state("zoomY1") + "," +
                                   state("zoomY2");
        run(std::string(QUORVANE_RENDER) + " --seed " + state("current_seed") + " --size " + std::to_string(size) +
            " --window " + window + (thresholded ? " --threshold" : "") + " -o " + out);
        return rgb(out);
    }

    // Waits until the scratch image shows the stored view with the filters.
    void expectScratchShowsTheState(const std::string& step) {
        const std::string scratch = (dir.path() / "temp_images/temp_img.png").string();
        QImage want;
        const bool ok = waitFor([&] {
            want = rendered(800, threshold);
            if (grid) drawGrid(want);
            return rgb(scratch) == want;
        });
        EXPECT_TRUE(ok) << step << ": the scratch image is not the render of the stored seed and window";
    }

    // Whether the screen's top left 800 x 800 pixels come to show
    // quorvane-render's picture of `viewText` with the grid (the corner's
    // mark aside); the picture is written to `name` in the test's folder.
    bool screenShowsTheRenderOf(const XcbApp& app, const std::string& viewText, const std::string& name) {
        const std::string out = (dir.path() / name).string();
        run(std::string(QUORVANE_RENDER) + " --view " + viewText + " --size 800 -o " + out);
        QImage want = rgb(out);
        drawGrid(want);
        return waitFor([&] {
            QImage screen = app.grab(0, 0, 800, 800);
            copyCornerMark(screen, want);
            return screen == want;
        });
    }
};

// Window coordinates of the controls.
constexpr QPoint NEW_IMAGE{300, 838}, SAVE_IMAGE{480, 838}, SIZE_BOX{670, 838}, SIZE_BUTTON{700, 869},
    GRID{16, 815}, THRESHOLD{16, 839};
constexpr QPoint zoomButton(int cell) { return {355 + 15 + 30 * (cell % 3), 800 + 13 + 26 * (cell / 3)}; }

}  // namespace

TEST_F(RealWindow, ClicksDriveThePicturesAndTheStateFile) {
    // New Image.
    clickAt(NEW_IMAGE.x(), NEW_IMAGE.y());
    ASSERT_TRUE(waitFor([&] { return state("current_seed") != "0.0001"; }));
    const std::string seed = state("current_seed");
    expectScratchShowsTheState("New Image");
    EXPECT_EQ(number("zoomY1"), 9);

    // Zoom button B2, then a click on the top right ninth of the picture.
    clickAt(zoomButton(4).x(), zoomButton(4).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 3; })) << "B2 did not zoom";
    EXPECT_EQ(state("zoom_choice"), "4");
    expectScratchShowsTheState("B2");
    clickAt(700, 100);
    ASSERT_TRUE(waitFor([&] { return number("zoomX2") == 5; })) << "the click on A3's ninth did not zoom";
    EXPECT_EQ(number("zoomY1"), 4);
    EXPECT_EQ(number("zoomY2"), 6);
    expectScratchShowsTheState("click on the picture");

    // Both check buttons.
    clickAt(THRESHOLD.x(), THRESHOLD.y());
    threshold = true;
    expectScratchShowsTheState("thresholding on");
    clickAt(GRID.x(), GRID.y());
    grid = false;
    expectScratchShowsTheState("grid off");
    EXPECT_EQ(state("current_seed"), seed);

    // Right click goes back to the centre ninth.
    clickAt(400, 400, 3);
    ASSERT_TRUE(waitFor([&] { return number("zoomX2") == 3; })) << "right click did not go back";
    expectScratchShowsTheState("back");

    // Choose 400 in the size list (the fourth entry) and confirm it.
    clickAt(SIZE_BOX.x(), SIZE_BOX.y());
    std::this_thread::sleep_for(500ms);
    run("xdotool key --window " + windowId + " Home Down Down Down Return");
    std::this_thread::sleep_for(300ms);
    clickAt(SIZE_BUTTON.x(), SIZE_BUTTON.y());
    ASSERT_TRUE(waitFor([&] { return state("output_resolution") == "400"; }))
        << "size is " << state("output_resolution");

    // Save Image.
    clickAt(SAVE_IMAGE.x(), SAVE_IMAGE.y());
    const std::string saved = (dir.path() / "output_images" / (seed + ".png")).string();
    const QImage want = rendered(400, true);
    EXPECT_TRUE(waitFor([&] { return rgb(saved) == want; })) << "the saved picture is not the view at 400";
    EXPECT_TRUE(program->running());
}

TEST_F(RealWindow, MMakesAZoomMovieIntoTheOutputFolder) {
    {
        // A small output size, so that the 300 frames take moments.
        test_support::WorkingDir cwd(dir.path());
        quorvane::writeState("output_resolution", "50");
    }
    clickAt(zoomButton(4).x(), zoomButton(4).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 3; })) << "B2 did not zoom";
    run("xdotool key --window " + windowId + " m");
    // The movie is renamed into place only when whole.
    const std::string movie =
        (dir.path() / "output_images" / (quorvane::viewFileStem({0.0001, {{3, 3}, {6, 6}}}) + ".mp4")).string();
    ASSERT_TRUE(waitFor([&] { return fs::exists(movie); }, 120s)) << "M made no movie";
    const std::string content = test_support::readFile(movie);
    ASSERT_GT(content.size(), 1000u);
    EXPECT_EQ(content.substr(4, 8), "ftypisom") << "not an MP4 file";
    EXPECT_NE(content.find("avc1"), std::string::npos) << "no H.264 track";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "output_images")) files += entry.exists();
    EXPECT_EQ(files, 1u) << "something beside the movie was left in the output folder";
    EXPECT_TRUE(program->running());
}

TEST_F(RealWindow, KeysCarryViewsAcrossSeeds) {
    // Keys work from the start, without a click into the window: xdotool
    // types into whatever window has the keyboard focus.
    std::vector<std::string> seeds;
    for (int i = 0; i < 3; ++i) {
        const std::string before = state("current_seed");
        run("xdotool key n");
        ASSERT_TRUE(waitFor([&] { return state("current_seed") != before; })) << "N did nothing";
        seeds.push_back(state("current_seed"));
        expectScratchShowsTheState("New Image " + std::to_string(i + 1));
    }
    // Back twice, across New Image: the first seed's whole picture.
    run("xdotool key BackSpace");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == seeds[1]; })) << "Back did not return to the second seed";
    run("xdotool key alt+Left");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == seeds[0]; })) << "Back did not return to the first seed";
    EXPECT_EQ(number("zoomY2"), 9);
    expectScratchShowsTheState("Back twice");

    // Ctrl+L with a typed view.
    run("xdotool key ctrl+l");
    std::this_thread::sleep_for(300ms);
    run("xdotool type --delay 20 '31.9435@1.5,2.5,4.5,5.5'");
    run("xdotool key Return");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "31.9435"; })) << "Ctrl+L did not go to the view";
    EXPECT_EQ(state("zoomX1") + "," + state("zoomX2") + "," + state("zoomY1") + "," + state("zoomY2"),
              "1.5,2.5,4.5,5.5");
    expectScratchShowsTheState("Ctrl+L");

    // Ctrl+C puts the view's text on the X clipboard; read it as another
    // program would.
    run("xdotool key ctrl+c");
    {
        XcbApp app("clipboard");
        QString text;
        EXPECT_TRUE(waitFor([&] {
            text = QGuiApplication::clipboard()->text();
            return !text.isEmpty();
        }, 10s));
        EXPECT_EQ(text.toStdString(), "31.9435@1.5,2.5,4.5,5.5");
    }

    // Ctrl+O: the file dialog opens with its name field focused.
    const std::string picked = (dir.path() / "picked.png").string();
    run(std::string(QUORVANE_RENDER) + " --seed 12.5 --size 50 --window 3,3,6,6 -o " + picked);
    run("xdotool key ctrl+o");
    ASSERT_TRUE(waitFor([] {
        return !output("xdotool search --onlyvisible --name '^Open a saved picture$' 2>/dev/null").empty();
    })) << "no file dialog";
    std::this_thread::sleep_for(500ms);  // mapped; let it take the focus
    run("xdotool type --delay 20 '" + picked + "'");
    run("xdotool key Return");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "12.5"; })) << "Ctrl+O did not open the picture's view";
    EXPECT_EQ(number("zoomX1"), 3);
    EXPECT_EQ(number("zoomY2"), 6);
    expectScratchShowsTheState("Ctrl+O");

    // Forward with nothing ahead changes nothing; Back returns to the view
    // typed with Ctrl+L.
    run("xdotool key alt+Right");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(state("current_seed"), "12.5");
    run("xdotool key BackSpace");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "31.9435"; }));
    expectScratchShowsTheState("Back to the typed view");
    EXPECT_TRUE(program->running());
}

// The candidate sheet, the kept library and the history across a restart
// of the real program: V opens the sheet, a click on a cell shows its seed,
// K keeps the view; after the program is ended and started again, Shift+K
// and a click reach the kept view, and Back the previous run's views.
TEST_F(RealWindow, SheetKeepAndRestart) {
    // New Image first, so that the generator's state is known: the sheet
    // shows the sixteen seeds that follow the one shown.
    run("xdotool key n");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") != "0.0001"; })) << "N did nothing";
    const double shownSeed = number("current_seed");
    image_util::Mt19937 rng;
    image_util::growTree(shownSeed, rng);
    const std::vector<image_util::SheetCell> cells = image_util::drawSheet(rng, 16, {});

    run("xdotool key v");
    std::this_thread::sleep_for(1500ms);  // drawn and painted
    // Cell 7 (second row, third column) of the 4 x 4 sheet of 200-pixel cells.
    clickAt(2 * 200 + 100, 1 * 200 + 100);
    const std::string chosen = numberText(cells[6].seed);
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == chosen; }))
        << "the click on the sheet did not show the cell's seed; seed is " << state("current_seed");
    EXPECT_EQ(number("zoomY1"), 9);
    expectScratchShowsTheState("a cell of the sheet");

    run("xdotool key k");
    const std::string keptList = (dir.path() / "kept/kept.txt").string();
    ASSERT_TRUE(waitFor([&] { return test_support::readFile(keptList) == chosen + "@0.0,0.0,9.0,9.0\n"; }))
        << "K did not keep the view";
    // Two more steps: a zoom into A1 and another New Image.
    run("xdotool key 1");
    ASSERT_TRUE(waitFor([&] { return number("zoomY1") == 3; })) << "1 did not zoom";
    const std::string zoomed = state("current_seed") + "@0,0,3,3";
    run("xdotool key n");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") != chosen; }));
    const std::string last = state("current_seed");

    // End the program as the session would and start it again.
    program->stop();
    const quorvane::SavedHistory saved =
        quorvane::parseHistory(test_support::readFile((dir.path() / "history.txt").string()), "history.txt");
    ASSERT_FALSE(saved.steps.empty());
    EXPECT_EQ(numberText(saved.steps[saved.at].seed), last) << "the last step was not saved at exit";
    launch();
    EXPECT_EQ(state("zoomY2"), "9");

    // Shift+K: the kept sheet; its first cell is the kept view.
    run("xdotool key shift+k");
    std::this_thread::sleep_for(1000ms);
    clickAt(100, 100);
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == chosen; })) << "the kept sheet's cell did not go there";
    expectScratchShowsTheState("the kept view");

    // Back: the start view of this run, then the previous run's views.
    run("xdotool key BackSpace");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "0.0001"; }));
    run("xdotool key BackSpace");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == last; })) << "Back did not reach the last run's views";
    expectScratchShowsTheState("Back into the last run");
    run("xdotool key BackSpace");
    ASSERT_TRUE(waitFor([&] { return number("zoomY1") == 3; })) << "Back did not reach the last run's zoom";
    EXPECT_EQ(image_util::viewText(image_util::parseViewText(state("current_seed") + "@" + state("zoomX1") + "," +
                                                             state("zoomX2") + "," + state("zoomY1") + "," +
                                                             state("zoomY2"))),
              image_util::viewText(image_util::parseViewText(zoomed)));
    expectScratchShowsTheState("Back to the last run's zoom");
    EXPECT_TRUE(program->running());
}

TEST_F(RealWindow, CtrlShiftSExportsA2To3PosterAsTheCommandLineRendersIt) {
    clickAt(zoomButton(4).x(), zoomButton(4).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 3; })) << "B2 did not zoom";
    const std::string view = state("current_seed") + "@" + state("zoomX1") + "," + state("zoomX2") + "," +
                             state("zoomY1") + "," + state("zoomY2");
    run("xdotool key ctrl+shift+s");
    ASSERT_TRUE(waitFor([] {
        return !output("xdotool search --onlyvisible --name '^Export picture$' 2>/dev/null").empty();
    })) << "no export dialog";
    std::this_thread::sleep_for(500ms);  // mapped; let it take the focus
    // From the preset list to the width and height, typed over, then the
    // print resolution; Return presses Export.
    run("xdotool key Tab ctrl+a");
    run("xdotool type --delay 20 200");
    run("xdotool key Tab ctrl+a");
    run("xdotool type --delay 20 300");
    run("xdotool key Tab ctrl+a");
    run("xdotool type --delay 20 150");
    run("xdotool key Return");
    const std::string name = quorvane::viewFileStem({std::stod(state("current_seed")), {{3, 3}, {6, 6}}}) + ".png";
    const std::string poster = (dir.path() / "output_images" / name).string();
    ASSERT_TRUE(waitFor([&] { return fs::exists(poster); }, 60s)) << "no poster " << name;
    const std::string expected = (dir.path() / "expected.png").string();
    run(std::string(QUORVANE_RENDER) + " --view " + view + " --size 200x300 --dpi 150 -o " + expected);
    EXPECT_TRUE(waitFor([&] { return test_support::readFile(poster) == test_support::readFile(expected); }, 10s))
        << "the exported poster is not the command line's file";
    const QImage picture = rgb(poster);
    EXPECT_EQ(picture.width(), 200);
    EXPECT_EQ(picture.height(), 300);
    EXPECT_EQ(picture, rgb(expected));
    EXPECT_TRUE(program->running());
}

// Every file under `folder` with its content, folders as "<dir>".
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().lexically_relative(folder).string()] =
            entry.is_directory() ? "<dir>" : test_support::readFile(entry.path().string());
    return files;
}

TEST_F(RealWindow, ASecondWindowInTheSameFolderRefusesAndTouchesNothing) {
    // The first window at work: a new seed, zoomed, a picture saved.
    clickAt(NEW_IMAGE.x(), NEW_IMAGE.y());
    ASSERT_TRUE(waitFor([&] { return state("current_seed") != "0.0001"; }));
    const std::string seed = state("current_seed");
    clickAt(zoomButton(8).x(), zoomButton(8).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 6; })) << "C3 did not zoom";
    {
        test_support::WorkingDir cwd(dir.path());
        quorvane::writeState("output_resolution", "50");
    }
    clickAt(SAVE_IMAGE.x(), SAVE_IMAGE.y());
    const std::string saved = (dir.path() / "output_images" / (seed + ".png")).string();
    ASSERT_TRUE(waitFor([&] { return fs::exists(saved); })) << "Save Image wrote nothing";
    expectScratchShowsTheState("before the second start");
    // The first window saves its history within a second: saved before the
    // folder is looked at, so that nothing changes it meanwhile.
    ASSERT_TRUE(waitFor([&] {
        std::error_code ignored;
        return fs::exists(dir.path() / quorvane::HISTORY_FILE, ignored) &&
               test_support::readFile((dir.path() / quorvane::HISTORY_FILE).string()).find(seed + "@6.0,6.0,9.0,9.0") !=
                   std::string::npos;
    })) << "the first window never saved its history";
    const auto before = filesIn(dir.path());
    ASSERT_EQ(before.count(quorvane::LOCK_FILE), 1u) << "the first window holds no lock";

    // The second window, on the same display in the same folder, its
    // standard error a file: nobody reads that, so the refusal is shown in
    // a dialog too, until it is closed.
    test_support::TempDir logs;
    const std::string log = (logs.path() / "second").string();
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && (QT_QPA_PLATFORM=xcb timeout 60 " + QUORVANE_BINARY +
                           " > '" + log + "' 2>&1; echo \"status $?\" >> '" + log + "') &")
                              .c_str()),
              0);
    std::string dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = output("xdotool search --onlyvisible --name '^" + std::string(quorvane::START_FAILURE_TITLE) +
                        "$' 2>/dev/null | head -n 1");
        return !dialog.empty();
    })) << "the refusal was not shown in a dialog";
    EXPECT_TRUE(output("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | wc -l") == "1")
        << "a second window appeared";
    EXPECT_EQ(test_support::readFile(log).find("status"), std::string::npos) << "it ended before the dialog closed";
    // Return presses its button; the dialog is gone before the key's
    // release reaches it, which xdotool reports as an error.
    output("xdotool key --window " + dialog + " Return 2>/dev/null");
    ASSERT_TRUE(waitFor([&] { return test_support::readFile(log).find("status") != std::string::npos; }))
        << "closing the dialog did not end the second start";
    std::string second = test_support::readFile(log);
    while (!second.empty() && second.back() == '\n') second.pop_back();
    EXPECT_NE(second.find("Quorvane cannot start: another Quorvane (process " + std::to_string(program->pid()) +
                          ") is already running in " + dir.path().string()),
              std::string::npos)
        << second;
    EXPECT_EQ(second.substr(second.rfind('\n') + 1), "status 1") << second;

    // The first window's files and state are as they were, and it works on.
    EXPECT_EQ(filesIn(dir.path()), before) << "the second start changed the folder";
    EXPECT_TRUE(program->running());
    EXPECT_EQ(state("current_seed"), seed);
    EXPECT_EQ(number("zoomX1"), 6);
    clickAt(zoomButton(0).x(), zoomButton(0).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomY1") == 7; })) << "the first window no longer zooms";
    expectScratchShowsTheState("after the second start");

    // Once the first has been killed (the lock file stays, naming a process
    // that is gone), a start in the folder takes the lock over. Killed, not
    // asked to end: a window that ends normally removes its lock file.
    ::kill(program->pid(), SIGKILL);
    program.reset();
    ASSERT_TRUE(fs::exists(dir.path() / quorvane::LOCK_FILE));
    test_support::writeFile((dir.path() / quorvane::LOCK_FILE).string(), "999999999 elsewhere\n");
    const std::string workDir = dir.path().string();
    program = std::make_unique<Child>(std::vector<std::string>{QUORVANE_BINARY}, [workDir] {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    });
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "0.0001" || !program->running(); }));
    EXPECT_TRUE(waitFor([&] {
        return test_support::readFile((dir.path() / quorvane::LOCK_FILE).string())
                   .rfind(std::to_string(program->pid()) + " ", 0) == 0;
    })) << "the stale lock was not taken over";
    EXPECT_TRUE(program->running());
}

TEST_F(RealWindow, WheelAndDragSettleIntoTheRenderOfTheCopiedView) {
    const auto extent = [&] { return number("zoomY2") - number("zoomX2"); };
    // Three wheel notches towards the picture at one point of it: the width
    // shrinks by 2^(-3/4) and the point stays under the pointer.
    run("xdotool mousemove --window " + windowId + " 300 250");
    for (int i = 0; i < 3; ++i) run("xdotool click 4");
    ASSERT_TRUE(waitFor([&] { return std::fabs(extent() - 9 * std::pow(2.0, -0.75)) < 1e-9; }))
        << "the wheel did not zoom in three notches: the width is " << extent();
    const double step = extent() / 799, left = number("zoomX2"), top = number("zoomX1");
    // A drag of 150 pixels left and 80 down: the view moves right and up.
    run("xdotool mousemove --window " + windowId + " 400 400 mousedown 1");
    for (int i = 1; i <= 10; ++i)
        run("xdotool mousemove --window " + windowId + " " + std::to_string(400 - 15 * i) + " " +
            std::to_string(400 + 8 * i));
    run("xdotool mouseup 1");
    ASSERT_TRUE(waitFor([&] { return std::fabs(number("zoomX2") - (left + 150 * step)) < 1e-9; }))
        << "the drag did not move the view: its left edge is " << state("zoomX2");
    EXPECT_NEAR(number("zoomX1"), top - 80 * step, 1e-9);
    expectScratchShowsTheState("wheel and drag");

    // Ctrl+C copies the settled view; the command-line render of it is what
    // the screen shows.
    run("xdotool key ctrl+c");
    XcbApp app("check");
    QString text;
    ASSERT_TRUE(waitFor([&] {
        text = QGuiApplication::clipboard()->text();
        return text.contains('@');
    }, 10s)) << "nothing copied";
    EXPECT_TRUE(screenShowsTheRenderOf(app, text.toStdString(), "copied.png"))
        << "the screen is not the render of the copied view " << text.toStdString();
    EXPECT_TRUE(program->running());
}

// Not a check: with --screenshot=PATH the same tooling draws a picture and
// saves an image of the real window, for the README.
class Screenshot : public RealWindow {
public:
    void TestBody() override {}
    // Saves the window's 800 x 900 pixels at the screen's top left to `path`.
    static void save(const std::string& path) {
        const XcbApp app("screenshot");
        const QPixmap shot = app.shot(0, 0, 800, 900);
        std::fprintf(stderr, "%s %s\n", path.c_str(), shot.save(QString::fromStdString(path)) ? "saved" : "NOT saved");
    }
    void take(const std::string& path) {
        clickAt(NEW_IMAGE.x(), NEW_IMAGE.y());
        if (!waitFor([&] { return state("current_seed") != "0.0001"; })) return;
        expectScratchShowsTheState("New Image");
        clickAt(zoomButton(4).x(), zoomButton(4).y());
        waitFor([&] { return number("zoomX1") == 3; });
        expectScratchShowsTheState("B2");
        std::this_thread::sleep_for(1500ms);  // let the window paint
        save(path);
    }
};

// With --children-screenshot=PATH: the sheet of the children of 48.5797
// (B) in the real window, one cell's caption showing, for the README. The
// seed is the last run's view, behind the start screen: Back shows it.
class ChildrenScreenshot : public Screenshot {
public:
    static constexpr const char* PARENT = "48.5797";
    void take(const std::string& path) {
        run("xdotool key --window " + windowId + " BackSpace");
        if (!waitFor([&] { return state("current_seed") == PARENT; })) return;
        expectScratchShowsTheState("Back");
        run("xdotool key --window " + windowId + " b");
        std::this_thread::sleep_for(3000ms);  // the sheet drawn and painted
        run("xdotool mousemove --window " + windowId + " 500 300");  // over cell 7
        std::this_thread::sleep_for(1000ms);
        save(path);
    }
};

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--screenshot=", 0) == 0) {
            Screenshot shot;
            shot.SetUp();
            shot.take(arg.substr(13));
            shot.TearDown();
            return 0;
        }
        if (arg.rfind("--children-screenshot=", 0) == 0) {
            ChildrenScreenshot shot;
            test_support::writeFile((shot.dir.path() / quorvane::HISTORY_FILE).string(),
                                    std::string("at 0\n") + ChildrenScreenshot::PARENT + "\n");
            shot.SetUp();
            shot.take(arg.substr(22));
            shot.TearDown();
            return 0;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Four clicks on the picture 150 ms apart, as quick as a double click:
// each zooms into the top left ninth.
TEST_F(RealWindow, EveryQuickClickOnThePictureZooms) {
    run("xdotool mousemove --window " + windowId + " 100 100 click --repeat 4 --delay 150 1");
    const double four = 9.0 / 81;  // (0, 0)-(9, 9) divided by 3 four times
    ASSERT_TRUE(waitFor([&] { return number("zoomY1") <= four + 1e-9; }))
        << "four quick clicks gave fewer zooms: the window ends at " << state("zoomY1");
    EXPECT_NEAR(number("zoomY1"), four, 1e-12);
    EXPECT_NEAR(number("zoomY2"), four, 1e-12);
    EXPECT_EQ(number("zoomX1"), 0);
}

namespace {

// The visible windows named Quorvane.
std::vector<std::string> quorvaneWindows() {
    std::vector<std::string> ids;
    const std::string listed = output("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null");
    std::size_t start = 0;
    while (start < listed.size()) {
        std::size_t end = listed.find('\n', start);
        if (end == std::string::npos) end = listed.size();
        if (end > start) ids.push_back(listed.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

std::string describe(const QRect& r) {
    return std::to_string(r.width()) + " x " + std::to_string(r.height()) + " at " + std::to_string(r.x()) + "," +
           std::to_string(r.y());
}

class LowScreen : public RealWindow {
public:
    LowScreen() { screenSize = "1366x768x24"; }
};

class WideScreen : public RealWindow {
public:
    WideScreen() { screenSize = "1920x1080x24"; }
};

}  // namespace

// A screen lower than the window, without a window manager: the window
// opens as high as the screen, all of it on the screen; its picture is the
// view widened to the lower picture area, and every control works where it
// stands, below the picture.
TEST_F(LowScreen, EveryControlIsOnTheScreenAndWorks) {
    const QRect window = geometryOf(windowId);
    EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(window)) << describe(window);
    ASSERT_EQ(window.size(), QSize(800, 768)) << describe(window);
    const QPoint shift(0, window.height() - 900);  // the controls' band moves up with the window's bottom
    const QPoint folderButton{520, 869};
    for (const QPoint control : {NEW_IMAGE, SAVE_IMAGE, SIZE_BOX, SIZE_BUTTON, GRID, THRESHOLD, folderButton,
                                 zoomButton(0), zoomButton(8)})
        EXPECT_TRUE(QRect(QPoint(0, 668), QSize(800, 100)).contains(control + shift))
            << control.x() << "," << control.y() << " is not below the picture";
    const auto click = [&](QPoint control) { clickAt(control.x() + shift.x(), control.y() + shift.y()); };

    click(NEW_IMAGE);
    ASSERT_TRUE(waitFor([&] { return state("current_seed") != "0.0001"; })) << "New Image did nothing";
    const std::string seed = state("current_seed");
    expectScratchShowsTheState("New Image");
    click(zoomButton(8));
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 6; })) << "C3 did not zoom";
    expectScratchShowsTheState("C3");
    click(THRESHOLD);
    threshold = true;
    expectScratchShowsTheState("thresholding on");
    click(GRID);
    grid = false;
    expectScratchShowsTheState("grid off");

    // The screen shows the view widened to the 800 x 668 picture area.
    const std::string view = state("current_seed") + "@" + state("zoomX1") + "," + state("zoomX2") + "," +
                             state("zoomY1") + "," + state("zoomY2");
    const std::string out = (dir.path() / "wide.png").string();
    run(std::string(QUORVANE_RENDER) + " --view " + view + " --size 800x668 --threshold -o " + out);
    QImage want = rgb(out);
    {
        const XcbApp app("check");
        QImage screen;
        EXPECT_TRUE(waitFor([&] {
            screen = app.grab(window.x(), window.y(), 800, 668);
            copyCornerMark(screen, want);
            return screen == want;
        })) << "the screen is not the render of " << view << " at 800 x 668";
    }

    // The size list and its button, Save Image, Set Image Save Folder.
    click(SIZE_BOX);
    std::this_thread::sleep_for(500ms);
    run("xdotool key --window " + windowId + " Home Down Down Down Return");
    std::this_thread::sleep_for(300ms);
    click(SIZE_BUTTON);
    ASSERT_TRUE(waitFor([&] { return state("output_resolution") == "400"; }))
        << "size is " << state("output_resolution");
    click(SAVE_IMAGE);
    const std::string saved = (dir.path() / "output_images" / (seed + ".png")).string();
    const QImage savedWant = rendered(400, true);
    EXPECT_TRUE(waitFor([&] { return rgb(saved) == savedWant; })) << "the saved picture is not the view at 400";
    const std::string windowsBefore = output("xdotool search --onlyvisible --name '.' 2>/dev/null | sort");
    click(folderButton);
    EXPECT_TRUE(waitFor([&] {
        return output("xdotool search --onlyvisible --name '.' 2>/dev/null | sort") != windowsBefore;
    }, 10s)) << "Set Image Save Folder opened no dialog";
    std::this_thread::sleep_for(500ms);  // mapped; let it take the focus
    run("xdotool key Escape");
    EXPECT_TRUE(waitFor([&] {
        return output("xdotool search --onlyvisible --name '.' 2>/dev/null | sort") == windowsBefore;
    }, 10s)) << "the folder dialog did not close";
    EXPECT_EQ(state("output_path"), "output_images");
    EXPECT_TRUE(program->running());
}

// F11 without a window manager: the full-screen view covers the whole
// screen, and shows the view widened at its pixels; Esc leaves it.
TEST_F(WideScreen, F11FillsTheScreenWithoutAWindowManager) {
    clickAt(zoomButton(4).x(), zoomButton(4).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomX1") == 3; })) << "B2 did not zoom";
    run("xdotool key F11");
    std::string full;
    QRect fullGeometry;
    const bool found = waitFor([&] {
        for (const std::string& id : quorvaneWindows())
            if (id != windowId) {
                full = id;
                fullGeometry = geometryOf(id);
                if (fullGeometry == QRect(0, 0, 1920, 1080)) return true;
            }
        return false;
    }, 10s);
    ASSERT_TRUE(found) << (full.empty() ? "F11 showed no full-screen window"
                                        : "the full-screen window is " + describe(fullGeometry));

    const std::string view = state("current_seed") + "@" + state("zoomX1") + "," + state("zoomX2") + "," +
                             state("zoomY1") + "," + state("zoomY2");
    const std::string out = (dir.path() / "full.png").string();
    run(std::string(QUORVANE_RENDER) + " --view " + view + " --size 1920x1080 -o " + out);
    // Above the strip along the bottom that names the view.
    const QImage want = rgb(out).copy(0, 0, 1920, 1000);
    {
        const XcbApp app("check");
        EXPECT_TRUE(waitFor([&] { return app.grab(0, 0, 1920, 1000) == want; }))
            << "the full screen is not the render of " << view << " at 1920 x 1080";
    }
    run("xdotool key Escape");
    EXPECT_TRUE(waitFor([&] { return quorvaneWindows().size() == 1; }, 10s)) << "Esc did not leave full screen";
    EXPECT_TRUE(program->running());
}

namespace {

// The exit status of a shell command; -1 when it did not exit.
int statusOf(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Links with the real program: with a window running in the folder,
// `quorvane LINK` hands the view to it (one step; the screen is the
// command line's render of it) and ends with status 0; a bad link ends
// with status 2, explained in a dialog, and the window is untouched. After
// the window is killed its socket is stale: a start with a link opens a
// window at that view, which takes the socket over.
TEST_F(RealWindow, ALinkGoesToTheRunningWindowOrOpensOneAtItsView) {
    clickAt(zoomButton(0).x(), zoomButton(0).y());
    ASSERT_TRUE(waitFor([&] { return number("zoomY1") == 3; })) << "A1 did not zoom";
    const std::string binary = QUORVANE_BINARY;
    const std::string inFolder = "cd '" + dir.path().string() + "' && QT_QPA_PLATFORM=xcb timeout 60 ";
    ASSERT_EQ(statusOf(inFolder + binary + " 'quorvane://view/62.9@3,3,6,6' >/dev/null 2>&1"), 0);
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "62.9" && number("zoomX1") == 3; }))
        << "the running window did not show the link's view";
    EXPECT_EQ(state("zoomX2") + "," + state("zoomY1") + "," + state("zoomY2"), "3.0,6.0,6.0");
    expectScratchShowsTheState("the link's view");
    {
        const XcbApp app("check");
        EXPECT_TRUE(screenShowsTheRenderOf(app, "62.9@3,3,6,6", "link.png"))
            << "the screen is not the render of 62.9@3,3,6,6";
    }
    EXPECT_EQ(quorvaneWindows().size(), 1u) << "a second window appeared";
    // One step: Back returns to the zoom before it.
    run("xdotool key --window " + windowId + " BackSpace");
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "0.0001"; })) << "Back did not return";
    EXPECT_EQ(number("zoomY1"), 3);

    // A bad link, standard error a file: refused in a dialog too, status 2.
    ASSERT_TRUE(waitFor([&] {
        std::error_code ignored;
        return fs::exists(dir.path() / quorvane::HISTORY_FILE, ignored);
    }));
    std::this_thread::sleep_for(1500ms);  // the history saved, nothing left to write
    const auto before = filesIn(dir.path());
    test_support::TempDir logs;
    const std::string log = (logs.path() / "bad").string();
    const std::string badStart = "(" + inFolder + binary + " 'quorvane://view/62.9@3,3,6' > '" + log +
                                 "' 2>&1; echo \"status $?\" >> '" + log + "') &";
    ASSERT_EQ(std::system(badStart.c_str()), 0);
    std::string dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = output("xdotool search --onlyvisible --name '^" + std::string(quorvane::START_FAILURE_TITLE) +
                        "$' 2>/dev/null | head -n 1");
        return !dialog.empty();
    })) << "the bad link was not shown in a dialog: " << test_support::readFile(log);
    output("xdotool key --window " + dialog + " Return 2>/dev/null");
    ASSERT_TRUE(waitFor([&] { return test_support::readFile(log).find("status") != std::string::npos; }))
        << "closing the dialog did not end the start";
    const std::string said = test_support::readFile(log);
    EXPECT_NE(said.find("Quorvane cannot start: link \"quorvane://view/62.9@3,3,6\": bad view text: view "
                        "\"62.9@3,3,6\": the window after \"@\" must be four numbers"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("status 2"), std::string::npos) << said;
    EXPECT_EQ(filesIn(dir.path()), before) << "the bad link changed the folder";
    EXPECT_EQ(state("current_seed"), "0.0001");
    EXPECT_TRUE(program->running());

    // Killed: the lock and the socket stay behind. A start with a link
    // opens a window at its view and takes the socket over.
    const std::string socket = [&] {
        test_support::WorkingDir cwd(dir.path());
        return quorvane::viewSocketPath(".");
    }();
    ASSERT_TRUE(fs::is_socket(socket)) << socket;
    ::kill(program->pid(), SIGKILL);
    program.reset();
    ASSERT_TRUE(fs::is_socket(socket)) << "the killed window's socket is gone";
    const std::string workDir = dir.path().string();
    program = std::make_unique<Child>(
        std::vector<std::string>{QUORVANE_BINARY, "quorvane://view/31.9435@1.5,2.5,4.5,5.5"}, [workDir] {
            if (chdir(workDir.c_str()) != 0) _exit(126);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        });
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "31.9435" || !program->running(); }));
    ASSERT_TRUE(program->running());
    EXPECT_EQ(state("zoomX1") + "," + state("zoomX2") + "," + state("zoomY1") + "," + state("zoomY2"),
              "1.5,2.5,4.5,5.5");
    expectScratchShowsTheState("started at the link's view");
    ASSERT_TRUE(waitFor([&] {
        windowId = output("xdotool search --onlyvisible --name '^Quorvane$' 2>/dev/null | head -n 1");
        return !windowId.empty();
    }));
    // The new window listens where the killed one did.
    ASSERT_EQ(statusOf(inFolder + binary + " --view 62.9 >/dev/null 2>&1"), 0);
    ASSERT_TRUE(waitFor([&] { return state("current_seed") == "62.9" && number("zoomY1") == 9; }))
        << "the new window did not take the view handed over";
    expectScratchShowsTheState("handed to the new window");
    EXPECT_EQ(quorvaneWindows().size(), 1u);
    EXPECT_TRUE(program->running());
}
