// Broken state files, edited while the window is open. Every action that
// reads a broken value reports the file, the key and the reason on standard
// error, changes no file, and works again once the file is repaired; an
// action that only writes a key puts a good value over a bad one.
#include "live_window.hpp"

#include <QFile>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "number_text.hpp"
#include "subdivide.hpp"

using namespace live_window;
using namespace quorvane;
using image_util::ZoomWindow;

namespace {

constexpr std::size_t MEGABYTE = 1 << 20;

// The picture in the file at `path`, a name of any bytes (Qt's own file
// names are text and cannot hold every name).
QImage load(const std::string& path) {
    return QImage::fromData(QByteArray::fromStdString(test_support::readFile(path)));
}

// A value of a number key and what each kind of reader says about it:
// the reason in the message, or nullptr when the value is accepted.
struct NumberValue {
    std::optional<std::string> text;  // no value: the key's line is missing
    const char* asSeed;
    const char* asCoordinate;
    const char* asSize;
};

const char* const MISSING = "no line holds the key";
const char* const NOT_A_NUMBER = "is not a number";
const char* const NOT_FINITE = "is not finite";
const char* const NOT_WHOLE = "is not a whole number";
const char* const TRAILING = "has characters after the number";
const char* const HUGE = "is out of the range of a double";
const char* const NOT_POSITIVE = "is not a positive number";
const char* const SIZE_RANGE = "is out of range 1 to 16384";

const std::vector<NumberValue>& numberValues() {
    static const std::vector<NumberValue> values = {
        {std::nullopt, MISSING, MISSING, MISSING},
        {"", "is empty", "is empty", "is empty"},
        {"abc", NOT_A_NUMBER, NOT_A_NUMBER, NOT_WHOLE},
        {"1.5x", TRAILING, TRAILING, TRAILING},
        {"nan", NOT_A_NUMBER, NOT_A_NUMBER, NOT_WHOLE},
        {"inf", NOT_FINITE, NOT_FINITE, NOT_WHOLE},
        {"1e999", HUGE, HUGE, TRAILING},
        {"-3", NOT_POSITIVE, nullptr, SIZE_RANGE},
        {"0", NOT_POSITIVE, nullptr, SIZE_RANGE},
        {"-5", NOT_POSITIVE, nullptr, SIZE_RANGE},
        {"99999999999", nullptr, nullptr, SIZE_RANGE},
        {"16385", nullptr, nullptr, SIZE_RANGE},
        {"1e308", nullptr, nullptr, TRAILING},
        {"-1e308", NOT_POSITIVE, nullptr, TRAILING},
        {std::string(MEGABYTE, '1'), HUGE, HUGE, SIZE_RANGE},
        {"-0." + std::string(MEGABYTE, '0'), NOT_POSITIVE, nullptr, TRAILING},
    };
    return values;
}

struct Case {
    std::string key;
    std::optional<std::string> value;
    Act act;
    const char* reason;  // nullptr: the action works
    std::vector<std::string> named;  // what the message must name besides the reason
};

std::string describe(const Case& c) {
    const std::string value = !c.value ? "<missing>" : c.value->size() > 40 ? c.value->substr(0, 40) + "..." : *c.value;
    return std::string(actionName(c.act)) + " with " + c.key + " = \"" + value + "\"";
}

// Which kind of reader each action is for a key: the actions that read the
// key use its value; the ones that only write it need its line alone.
enum class Kind { Seed, Coordinate, Size };

std::vector<Case> numberCases(const std::string& key, Kind kind, const std::vector<Act>& readers,
                              const std::vector<Act>& writers) {
    std::vector<Case> cases;
    for (const NumberValue& v : numberValues()) {
        const char* reason = kind == Kind::Seed ? v.asSeed : kind == Kind::Coordinate ? v.asCoordinate : v.asSize;
        for (Act act : readers) cases.push_back({key, v.text, act, reason, {STATE_FILE, key}});
        for (Act act : writers)
            cases.push_back({key, v.text, act, v.text ? nullptr : MISSING, {STATE_FILE, key}});
    }
    return cases;
}

class BadState : public LiveWindow {
protected:
    std::string baseline;

    void SetUp() override {
        LiveWindow::SetUp();
        chosenFolder = QString::fromStdString(dir / "output_images");
        baseline = state();
        ASSERT_TRUE(holdsAllKeys(baseline));
    }

    std::optional<ZoomWindow> currentWindow() const {
        try {
            return getZoom();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Performs `act` on the file as it is and checks that it did its work.
    void expectWorks(Act act) {
        const std::optional<ZoomWindow> window = currentWindow();
        const std::size_t history = w->history.position();
        const std::optional<ZoomWindow> previous =
            w->history.previous() ? std::optional<ZoomWindow>(w->history.previous()->window) : std::nullopt;
        const std::string err = stderrOf([&] { perform(act); });
        EXPECT_EQ(err.find("Quorvane:"), std::string::npos) << err.substr(0, 400);
        EXPECT_FALSE(w->errorOverlay->isVisible());
        switch (act) {
            case Act::Zoom:
                ASSERT_TRUE(window);
                EXPECT_EQ(getZoom(), image_util::make9Grid(window->first, window->second)[4]);
                EXPECT_EQ(w->history.position(), history + 1);
                EXPECT_EQ(readState("zoom_choice"), "4");
                EXPECT_EQ(shown(), scratch());
                break;
            case Act::Grid:
            case Act::Threshold:
                ASSERT_TRUE(window);
                EXPECT_EQ(getZoom(), *window);
                EXPECT_EQ(shown(), scratch());
                break;
            case Act::Save: {
                const std::string seed = image_util::NumberText(readNumber("current_seed"));
                const std::string path = readState("output_path") + "/" + seed + ".png";
                const QImage saved = load(path);
                const int size = static_cast<int>(readInteger("output_resolution", 1, 16384));
                EXPECT_EQ(saved.size(), QSize(size, size)) << path.substr(0, 200);
                break;
            }
            case Act::Back:
                ASSERT_TRUE(previous);
                EXPECT_EQ(getZoom(), *previous);
                EXPECT_EQ(w->history.position(), history - 1);
                break;
            case Act::NewImage:
                EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
                EXPECT_EQ(w->seedLabel->text().toStdString(), "Current Seed: " + readState("current_seed"));
                EXPECT_EQ(shown(), scratch());
                break;
            case Act::SetSize:
                EXPECT_EQ(readState("output_resolution"), w->sizeBox->currentText().toStdString());
                break;
            case Act::SetFolder:
                EXPECT_EQ(readState("output_path"), QFile::encodeName(chosenFolder).toStdString());
                break;
        }
    }

    // Breaks the start state as `c` says, performs its action and checks
    // the outcome; a failed action must work again on the repaired file.
    void run(const Case& c) {
        SCOPED_TRACE(describe(c));
        test_support::writeFile(STATE_FILE, baseline);
        for (const auto& entry : fs::directory_iterator("output_images")) fs::remove_all(entry.path());
        if (c.act == Act::Back && !w->history.previous()) {
            click(w->zoomButtons[0]);
            ASSERT_EQ(w->history.position(), 1u);
        }
        const std::string good = state();
        const std::string broken = withLine(good, c.key, c.value);
        test_support::writeFile(STATE_FILE, broken);
        if (!c.reason) {
            expectWorks(c.act);
            EXPECT_TRUE(holdsAllKeys(state()));
            return;
        }

        const auto before = snapshot();
        const QImage picture = shown();
        const std::size_t history = w->history.size();
        const std::size_t position = w->history.position();
        const std::string err = stderrOf([&] { perform(c.act); });

        EXPECT_NE(err.find(std::string("Quorvane: ") + actionName(c.act) + " failed: "), std::string::npos)
            << err.substr(0, 400);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err.substr(0, 400);
        for (const std::string& name : c.named) EXPECT_NE(err.find(name), std::string::npos) << err.substr(0, 400);
        EXPECT_LT(err.size(), 400u) << "the message repeats a long value: " << err.substr(0, 400);
        EXPECT_TRUE(w->errorOverlay->isVisible());
        EXPECT_EQ(shown(), picture);
        EXPECT_EQ(w->history.size(), history);
        EXPECT_EQ(w->history.position(), position);

        // Nothing written: no new or changed file, and the state file as it
        // was but for the cell a zoom button stores as it is clicked.
        const auto after = snapshot();
        EXPECT_EQ(differences(before, after, {STATE_FILE}), "");
        if (c.act == Act::Zoom)
            EXPECT_EQ(withLine(state(), "zoom_choice", "4"), withLine(entriesText(broken), "zoom_choice", "4"));
        else
            EXPECT_EQ(state(), broken);

        test_support::writeFile(STATE_FILE, good);
        expectWorks(c.act);
    }

    // The file as a write leaves it: entries only, LF line ends, one empty
    // line at the end. A file that is not written stays as it was.
    static std::string entriesText(const std::string& content) {
        std::string out;
        for (const std::string& line : entries(content)) out += line + "\n";
        return out + "\n";
    }

    void runAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            run(c);
            if (HasFatalFailure()) return;
        }
    }
};

}  // namespace

TEST_F(BadState, Seed) {
    // Back restores the seed of the view it returns to: like New Image it
    // only writes the key.
    runAll(numberCases("current_seed", Kind::Seed, {Act::Zoom, Act::Grid, Act::Threshold, Act::Save},
                       {Act::NewImage, Act::Back}));
}

TEST_F(BadState, FirstCornerRow) {
    runAll(numberCases("zoomX1", Kind::Coordinate, {Act::Zoom, Act::Grid, Act::Save}, {Act::NewImage, Act::Back}));
}

TEST_F(BadState, OtherCorners) {
    // The same reader as for zoomX1; each key must be named as itself.
    for (const char* key : {"zoomX2", "zoomY1", "zoomY2"})
        runAll(numberCases(key, Kind::Coordinate, {Act::Save}, {}));
}

TEST_F(BadState, OutputSize) {
    runAll(numberCases("output_resolution", Kind::Size, {Act::Save}, {Act::SetSize}));
}

TEST_F(BadState, ZoomButtonsStoreTheirCell) {
    // The zoom buttons store their cell before reading it, so any value in
    // the file is replaced; a missing line cannot be and is reported.
    runAll(numberCases("zoom_choice", Kind::Size, {}, {Act::Zoom}));
    for (const char* cell : {"9", "-1", "8.0"}) run({"zoom_choice", cell, Act::Zoom, nullptr, {}});
}

TEST_F(BadState, CellOutsideTheGridIsReported) {
    // The grid toggles redraw the window without a cell; a zoom that reads a
    // bad stored cell reports it and keeps the window.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {{"9", "is out of range 0 to 8"}, {"-1", "is out of range 0 to 8"}, {"abc", NOT_WHOLE},
                 {"1.5", TRAILING},               {"", "is empty"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeState("zoom_choice", c.text);
        const std::string content = state();
        const std::string err = stderrOf([&] { run_action(*w, "Zoom", [&] { zoom_image(*w); }); });
        EXPECT_NE(err.find("Quorvane: Zoom failed: state.txt: zoom_choice"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(state(), content);
        EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
        EXPECT_EQ(w->history.size(), 1u);
    }
}

TEST_F(BadState, OutputFolder) {
    const std::string longName(MEGABYTE, 'a');
    const std::vector<Case> cases = {
        {"output_path", std::nullopt, Act::Save, MISSING, {STATE_FILE, "output_path"}},
        {"output_path", "", Act::Save, "is empty, expected a folder", {STATE_FILE, "output_path"}},
        {"output_path", "no/such/folder", Act::Save, "cannot write the picture", {"no/such/folder/0.0001.png"}},
        {"output_path", longName, Act::Save, "cannot write the picture", {"aaaaaaaaaa"}},
        {"output_path", std::nullopt, Act::SetFolder, MISSING, {STATE_FILE, "output_path"}},
        {"output_path", "", Act::SetFolder, nullptr, {}},
        {"output_path", longName, Act::SetFolder, nullptr, {}},
    };
    runAll(cases);
    // An empty folder name must not have sent the picture to the root folder.
    EXPECT_FALSE(fs::exists("/0.0001.png"));
    std::error_code ignored;
    fs::remove("/0.0001.png", ignored);
}

TEST_F(BadState, DuplicateKeysLastWins) {
    const std::string seeds = withLine(baseline, "current_seed", std::nullopt);
    test_support::writeFile(STATE_FILE, "current_seed,abc\n" + seeds + "current_seed,2.5\n");
    expectWorks(Act::Save);
    EXPECT_TRUE(fs::exists("output_images/2.5.png"));

    test_support::writeFile(STATE_FILE, "current_seed,2.5\n" + seeds + "current_seed,abc\n");
    const std::string err = stderrOf([&] { perform(Act::Save); });
    EXPECT_NE(err.find("current_seed: \"abc\" is not a number"), std::string::npos) << err;

    // A zoom reads the last corner and stores the new one on every line.
    test_support::writeFile(STATE_FILE, "zoomX1,5\n" + baseline);
    expectWorks(Act::Zoom);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    const std::vector<std::string> lines = entries(state());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "zoomX1,3.0"), 2) << state();
}

TEST_F(BadState, LineEndsAndBlankLines) {
    std::string crlf;
    for (const std::string& line : entries(baseline)) crlf += "\r\n" + line + "\r\n\r\n";
    for (const std::string& content : {crlf, "\n\n" + baseline + "\n\n\n", baseline.substr(0, baseline.size() - 1)}) {
        test_support::writeFile(STATE_FILE, content);
        expectWorks(Act::Save);
        EXPECT_TRUE(fs::exists("output_images/0.0001.png"));
        expectWorks(Act::Zoom);
        // A write leaves one entry a line, LF line ends, nothing lost.
        const std::string after = state();
        EXPECT_EQ(after.find('\r'), std::string::npos);
        EXPECT_EQ(entries(after).size(), 8u) << after;
        EXPECT_TRUE(holdsAllKeys(after));
        fs::remove("output_images/0.0001.png");
    }
}

TEST_F(BadState, LongLines) {
    // A megabyte of text on lines the program does not read.
    const std::string note = "note," + std::string(MEGABYTE, 'n') + "\n";
    const std::string bare = std::string(MEGABYTE, 'b') + "\n";
    test_support::writeFile(STATE_FILE, note + baseline + bare);
    expectWorks(Act::Zoom);
    expectWorks(Act::Save);
    const std::string after = state();
    EXPECT_EQ(after.substr(0, note.size()), note);
    EXPECT_NE(after.find(bare), std::string::npos);
    EXPECT_TRUE(holdsAllKeys(after));
}

TEST_F(BadState, FolderNameThatIsNotUtf8) {
    const std::string relative = "pictures \xff\xfe";
    const std::string absolute = dir / "more \xc3\x28 pictures";
    for (const std::string& folder : {relative, absolute}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(fs::create_directory(folder));
        test_support::writeFile(STATE_FILE, withLine(baseline, "output_path", folder));
        expectWorks(Act::Save);
        EXPECT_TRUE(fs::is_regular_file(folder + "/0.0001.png"));
        // Thresholded pictures are written back to the same place.
        w->thresholdCheck->setChecked(true);
        fs::remove(folder + "/0.0001.png");
        expectWorks(Act::Save);
        const QImage saved = load(folder + "/0.0001.png");
        ASSERT_FALSE(saved.isNull());
        for (int y = 0; y < saved.height(); ++y)
            for (int x = 0; x < saved.width(); ++x)
                for (int v : {qRed(saved.pixel(x, y)), qGreen(saved.pixel(x, y)), qBlue(saved.pixel(x, y))})
                    ASSERT_TRUE(v == 0 || v == 255);
        w->thresholdCheck->setChecked(false);
        EXPECT_EQ(readState("output_path"), folder);
    }
}

namespace {

// The peak memory of this process so far, in bytes.
long long peakBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

TEST_F(BadState, SomethingElseInTheStateFilesPlace) {
    // While the program runs, state.txt becomes a named pipe that nobody
    // writes, an endless device, or a file far larger than a state file:
    // every action that reads it fails at once with the file and the
    // reason, takes no memory to speak of, and works again once the file
    // is back.
    const std::string good = state();
    const long long before = peakBytes();
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a named pipe", [] { ASSERT_EQ(::mkfifo(STATE_FILE, 0600), 0); },
         "state.txt: cannot read (a named pipe, not a regular file)"},
        {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", STATE_FILE); },
         "state.txt: cannot read (a character device, not a regular file)"},
        {"9 MB of text", [&] { test_support::writeFile(STATE_FILE, good + std::string(9u << 20, 'x')); },
         "state.txt: cannot read (" + std::to_string(good.size() + (9u << 20)) +
             " bytes or more; a state file holds at most " + std::to_string(MAX_STATE_BYTES) + ")"},
    };
    for (const auto& c : cases)
        for (Act act : {Act::Zoom, Act::Save, Act::SetSize, Act::NewImage}) {
            SCOPED_TRACE(std::string(c.name) + ", " + actionName(act));
            fs::remove(STATE_FILE);
            c.make();
            const QImage picture = shown();
            const std::string err = stderrOf([&] { perform(act); });
            EXPECT_NE(err.find(std::string("Quorvane: ") + actionName(act) + " failed: " + c.reason),
                      std::string::npos)
                << err.substr(0, 400);
            EXPECT_TRUE(w->errorOverlay->isVisible());
            EXPECT_EQ(shown(), picture);
            EXPECT_FALSE(fs::is_regular_file(STATE_FILE) && state().size() < 1000) << "replaced by a state file";
            fs::remove(STATE_FILE);
            test_support::writeFile(STATE_FILE, good);
            expectWorks(act);
        }
    if (!test_support::ADDRESS_SANITIZER) {
        EXPECT_LT(peakBytes() - before, 100LL << 20) << "reading took memory";
    }
}

TEST_F(BadState, ALinkedStateFileIsWrittenThroughAndStaysALink) {
    fs::create_directory("settings");
    fs::rename(STATE_FILE, "settings/state.txt");
    fs::permissions("settings/state.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("settings/state.txt", STATE_FILE);
    expectWorks(Act::Zoom);
    expectWorks(Act::SetSize);
    EXPECT_TRUE(fs::is_symlink(STATE_FILE));
    EXPECT_EQ(readState("zoom_choice"), "4");
    EXPECT_EQ(test_support::readFile("settings/state.txt"), state());
    EXPECT_EQ(fs::status("settings/state.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (const auto& entry : fs::directory_iterator("settings"))
        EXPECT_EQ(entry.path().filename(), "state.txt") << "a temporary file left behind";
}
