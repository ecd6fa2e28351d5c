// The window driven through its real widgets on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QKeySequence>

#include "engine.hpp"
#include "export_window.hpp"
#include "actions.hpp"
#include "commands.hpp"
#include "expr_tree.hpp"
#include "filters.hpp"
#include "finish_long_work.hpp"
#include "home.hpp"
#include "long_work.hpp"
#include "number_text.hpp"
#include "render.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
#include "block_mean.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"
#include "window.hpp"

using namespace quorvane;
using image_util::ZoomWindow;
namespace fs = std::filesystem;

namespace {

// A state file whose values start-up must overwrite (all but zoom_choice).
const std::string STALE_STATE =
    "output_path,/nowhere\ncurrent_seed,42.0\noutput_resolution,10\nzoom_choice,7\n"
    "zoomX1,1\nzoomX2,2\nzoomY1,3\nzoomY2,4\n";

// The picture the program should show or save: the render of `seed` over
// `window`, thresholded and with grid lines as asked, computed here apart
// from the filters.
QImage expectedPicture(double seed, const ZoomWindow& window, int size, bool thresholded, bool grid) {
    // The generator is local to this call, so working out an expected picture leaves alone the
    // generator whose draws the New Image tests predict.
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(seed, size, size, window, rng);
    // Thresholding works on each colour byte by itself, not on the brightness of a pixel: 128 is
    // the lowest value that goes to white, so a pixel of (200, 127, 128) becomes (255, 0, 255).
    if (thresholded)
        for (auto& v : p.rgb) v = v >= 128 ? 255 : 0;
    // The rows are packed, so the row length is passed: at size 50 a row has 150 bytes, where
    // QImage would otherwise assume rows padded to 152. An image made this way merely points into
    // `p.rgb`, and `copy()` gives it pixels of its own before `p` goes out of scope.
    QImage out = QImage(p.rgb.data(), size, size, size * 3, QImage::Format_RGB888).copy();
    return grid ? test_support::withGrid(out) : out;
}

using test_support::quoted;
using test_support::rgb;
using test_support::withGrid;

// The exit status of the command-line renderer run with `args` (a shell
// word list) in the test's folder.
int renderStatus(const std::string& args) {
    // The program's path is quoted so that a folder name with spaces stays one word, while `args`
    // is left bare because the shell has to split it. Callers quote the parts of it that need
    // quoting. Output is thrown away, as the exit status is the whole result.
    const std::string command = "'" + std::string(QUORVANE_RENDER_PATH) + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // `system` returns a wait status, not an exit code, so it is unpacked here. An end other than
    // a normal exit becomes -1, which matches neither of the values the callers compare with, 0
    // and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The render of `view`, its genome's tree when bred, computed here.
QImage viewPicture(const image_util::SeedView& view, int size) {
    // Takes the whole view, so that the genome reaches the engine as well. `expectedPicture`
    // passes a seed and a window and so draws the plain seed's tree. No threshold or grid is
    // applied here; callers add the grid themselves.
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(view, size, size, rng);
    return QImage(p.rgb.data(), size, size, size * 3, QImage::Format_RGB888).copy();
}

// The keys of a state file's lines, in order, one a line.
std::string stateKeys() {
    // Walks the text line by line. The text between two positions is one line, and its key runs up
    // to the first comma, so values do not matter when two results are compared but the order of
    // the lines does.
    const std::string content = test_support::readFile(STATE_FILE);
    std::string keys;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        // The search for a comma can run past the line or find nothing, and `min` with the line's
        // end bounds it. For "a,1\nb\n" the first line gives "a"; on the second `find` returns
        // npos, the largest value, so the key is the whole "b".
        keys += content.substr(at, std::min(content.find(',', at), end) - at) + "\n";
        // After a last line without a newline this stands one past the text's size, which still
        // ends the loop.
        at = end + 1;
    }
    return keys;
}

// A state file's text without its zoom_choice line, which a zoom button
// writes as it is clicked.
std::string withoutZoomChoice(const std::string& content) {
    std::string out;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // The newline belongs to the line here, so the kept pieces join up to exactly the original
        // text, and a last line without a newline stays without one.
        end = end == std::string::npos ? content.size() : end + 1;
        // 12 is the length of "zoom_choice,". With the comma in the comparison, a key that merely
        // begins with the same letters is kept.
        if (content.compare(start, 12, "zoom_choice,") != 0) out += content.substr(start, end - start);
        start = end;
    }
    return out;
}

// The fixture behind the tests in this file. Tests act through real clicks and keys, then compare
// three things: the state file, the scratch image and the picture on screen. Tests also write the
// state file directly to set a seed or size, which works because the actions read their values
// from it when they run.
class WindowTest : public test_support::WindowInFolder {
protected:
    void SetUp() override {
        start(STALE_STATE);
        // The default chooser fails the test, so a folder dialog asked for by surprise is noticed
        // instead of blocking the run. A test that presses the folder button first puts in a
        // chooser of its own.
        w->chooseFolder = [] {
            ADD_FAILURE() << "a folder dialog would have opened";
            return QString();
        };
    }

    // The click goes through `finishing`, so long work it starts, such as a save, is over before
    // the next check. Tests that look at work while it runs call `QTest::mouseClick` directly
    // instead.
    void click(QWidget* control) {
        test_support::finishing(*w, [&] { QTest::mouseClick(control, Qt::LeftButton); });
    }
    // Cells count row by row from 0, so 0 is A1, 5 is B3 and 8 is C3. The digit keys are one
    // higher: key 1 is cell 0.
    void zoomTo(int cell) { click(w->zoomButtons[static_cast<std::size_t>(cell)]); }
    // Both the screen's picture and the scratch image go through `rgb`, because QImage counts
    // pictures in different pixel formats as unequal even where the colours agree.
    QImage shown() const { return rgb(w->image->pixmap().toImage()); }
    QImage scratch() const { return rgb(QImage(SCRATCH_IMAGE)); }
    // Read from the state file rather than from the window, so that the checks see what was
    // stored. A seed that is not a finite number throws here.
    double seed() const { return image_util::parseFiniteDouble(readState("current_seed"), "seed"); }
    std::string labelSeed() const {
        const QString text = w->seedLabel->text();
        EXPECT_TRUE(text.startsWith("Current Seed: ")) << text.toStdString();
        // 14 is the length of "Current Seed: ", so what is left is the number as the label prints
        // it, for comparison as text with the state file.
        return text.mid(14).toStdString();
    }
    // The seed and window from the state file, with no genome filled in. For a bred view this is
    // just its leftmost seed, so tests of bred views compare pictures and copied texts instead of
    // using `expectShowing`.
    image_util::SeedView view() const { return {seed(), getZoom()}; }
    // Sends the key to the top window, where the shortcuts live, and waits as `click` does. Text
    // for the Go to input must be sent to that widget instead. The cast picks the `keyClick`
    // overload that takes a key rather than a character.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        test_support::finishing(*w, [&] { QTest::keyClick(w->root.get(), static_cast<Qt::Key>(k), modifiers); });
    }
    // The view, the label and the shown picture agree with each other and
    // with `expected`.
    void expectShowing(const image_util::SeedView& expected) {
        // The expected view is compared with the state file first. The label is compared as text,
        // which also pins the number's format, and the last call ties the picture to the same
        // state. It renders the plain seed, so this check does not suit bred views.
        EXPECT_EQ(view(), expected) << image_util::viewText(view()) << " != " << image_util::viewText(expected);
        EXPECT_EQ(labelSeed(), image_util::NumberText(expected.seed));
        expectViewMatchesState();
    }
    // A hidden overlay gives "<hidden>" and not its text, so a message left over from an earlier
    // action cannot pass for a new one.
    std::string info() const { return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : "<hidden>"; }
    // Runs `f` and returns what it wrote to standard error.
    std::string stderrOf(const std::function<void()>& f) {
        // GoogleTest holds one capture of standard error at a time, so calls of this helper must
        // not be nested. An exception out of `f` would also leave the capture open.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    // The shown picture is exactly the scratch image, and the scratch image
    // is the render of the stored seed over the stored window with the
    // filters the check buttons ask for.
    void expectViewMatchesState() {
        // The expected picture is worked out from the stored values and the check buttons as they
        // are now, so the same helper serves after any plain-seed action. The comparisons run
        // screen to scratch image to fresh render, so a failure tells which of the links broke.
        const QImage want = expectedPicture(seed(), getZoom(), resolution, w->thresholdCheck->isChecked(),
                                            w->gridCheck->isChecked());
        EXPECT_EQ(shown(), scratch());
        EXPECT_EQ(scratch(), want);
    }
};

}  // namespace

// The window started with seed 42.0, size 10 and corners 1, 2, 3, 4 in its file, so finding other
// values here shows that they were replaced. The 7 of zoom_choice is the one value carried over.
// The comparisons are of text, so they also fix how 0.0001 is written.
TEST_F(WindowTest, StartUpWritesTheStartValues) {
    EXPECT_EQ(readState("output_path"), "output_images");
    EXPECT_EQ(readState("current_seed"), "0.0001");
    EXPECT_EQ(readState("output_resolution"), "1080");
    EXPECT_EQ(readState("zoom_choice"), "7");
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
}

TEST_F(WindowTest, ControlsStandWhereTheyBelong) {
    EXPECT_EQ(w->root->windowTitle(), "Quorvane");
    EXPECT_EQ(w->root->size(), QSize(800, 900));
    struct Case {
        QWidget* control;
        QString text;
        QPoint at;
    };
    // Positions are in the window's own coordinates. The picture takes the top 800 rows, and so
    // each of these controls has a y of 804 or more.
    const Case cases[] = {
        {w->newImageButton, "New Image", {274, 827}},
        {w->seedLabel, "Current Seed: 0.0001", {218, 805}},
        {w->folderLabel, "No Image Save Folder Specified", {450, 805}},
        {w->saveButton, "Save Image", {450, 827}},
        {w->folderButton, "Set Image Save Folder", {450, 858}},
        {w->sizeBox, "1080", {650, 827}},
        {w->sizeButton, "Set Output Resolution", {650, 858}},
        {w->gridCheck, "Activate / Deactivate Grid", {10, 804}},
        {w->thresholdCheck, "Image Thresholding", {10, 828}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.control->pos(), c.at) << c.text.toStdString();
        EXPECT_TRUE(c.control->isVisible()) << c.text.toStdString();
        QString text;
        // `qobject_cast` gives null for a widget of another kind, so one of these three lines sets
        // the text. Check buttons and push buttons both count as QAbstractButton.
        if (auto* b = qobject_cast<QAbstractButton*>(c.control)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(c.control)) text = l->text();
        if (auto* box = qobject_cast<QComboBox*>(c.control)) text = box->currentText();
        EXPECT_EQ(text, c.text);
        // The size list is compared with itself, which leaves it out of the font check while the
        // other controls must use Arial.
        EXPECT_EQ(c.control->font().family(), c.control == w->sizeBox ? c.control->font().family() : "Arial");
    }
    EXPECT_TRUE(w->gridCheck->isChecked());
    EXPECT_FALSE(w->thresholdCheck->isChecked());
    QStringList options;
    for (int i = 0; i < w->sizeBox->count(); ++i) options << w->sizeBox->itemText(i);
    EXPECT_EQ(options, QStringList({"10", "50", "100", "400", "800", "1080", "1920", "2560"}));

    // The zoom buttons: A1 ... C3 in a 3 x 3 block centred below the picture.
    const char* names[] = {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"};
    // `mapTo` gives places relative to the window whatever widget holds the buttons, where `pos()`
    // would be relative to their direct parent.
    const QPoint a1 = w->zoomButtons[0]->mapTo(w->root.get(), QPoint(0, 0));
    const QPoint c3 = w->zoomButtons[8]->mapTo(w->root.get(), QPoint(w->zoomButtons[8]->width(), 0));
    // The left edge of A1 and the right edge of C3 add up to the window's width when the margins
    // are equal: edges at 340 and 460, for example, leave 340 on either side.
    EXPECT_EQ(a1.x() + c3.x(), 800) << "not centred";
    EXPECT_GE(a1.y(), 800);
    for (int i = 0; i < 9; ++i) {
        QPushButton* b = w->zoomButtons[static_cast<std::size_t>(i)];
        EXPECT_EQ(b->text(), names[i]);
        const QPoint at = b->mapTo(w->root.get(), QPoint(0, 0));
        // The remainder gives the column and the quotient the row: for i = 5 that is column 2 and
        // row 1, so B3 stands two widths right of A1 and one height below it.
        EXPECT_EQ(at.x(), a1.x() + (i % 3) * b->width()) << names[i];
        EXPECT_EQ(at.y(), a1.y() + (i / 3) * b->height()) << names[i];
        EXPECT_LE(at.y() + b->height(), 900);
    }
    // The start screen fills the picture area.
    EXPECT_EQ(w->image->geometry(), QRect(0, 0, 800, 800));
    // Until the first action the screen shows the start picture as the file holds it. It has no
    // grid lines, though the grid's check button is already on.
    EXPECT_EQ(shown(), rgb(QImage(START_SCREEN)));
}

TEST_F(WindowTest, NewImageShowsAnAcceptedSeed) {
    click(w->newImageButton);
    const std::string text = labelSeed();
    EXPECT_EQ(text, readState("current_seed"));
    const double s = seed();
    EXPECT_GE(s, 1.0);
    EXPECT_LE(s, 99.9999);
    // Rounding the seed to four decimals must give back the same text, which shows that it has no
    // more than four: 31.2284 becomes 312284 and then 31.2284 again. This also explains 99.9999 as
    // the upper end.
    EXPECT_EQ(image_util::NumberText(std::nearbyint(s * 10000) / 10000), text);
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    expectViewMatchesState();
}

TEST_F(WindowTest, NewImageDrawsThePredictedSeeds) {
    // B2 renders seed 0.0001; the generator then gives 62.9. After a render
    // of 62.9 it gives 39.7182, whose picture is one flat colour and is
    // passed over, and after a render of that, 31.2284.
    zoomTo(4);
    click(w->newImageButton);
    EXPECT_EQ(labelSeed(), "62.9");
    // Checks the premise of the test: the picture of 39.7182 really is a file of no more than 5000
    // bytes, the size up to which `check_size` turns a picture down.
    ASSERT_TRUE(image_util::generative_img(39.7182, "flat.png", 800, 800, {0, 0}, {9, 9}));
    EXPECT_LE(fs::file_size("flat.png"), 5000u);
    // The render just above was of 39.7182, after which the next draw would be 31.2284 at once.
    // Rendering 62.9 again makes 39.7182 the next draw, so New Image has to meet the flat picture
    // and pass it over.
    click(w->zoomButtons[4]);  // renders 62.9 again: the draws depend on it alone
    click(w->newImageButton);
    EXPECT_EQ(labelSeed(), "31.2284");
    EXPECT_EQ(readState("current_seed"), "31.2284");
}

TEST_F(WindowTest, NewImageReturnsToTheFullWindowWithFilters) {
    zoomTo(0);
    zoomTo(8);
    // Makes sure the zooms took effect, as otherwise the full window found after New Image would
    // prove nothing.
    EXPECT_NE(getZoom(), image_util::FULL_WINDOW);
    // Thresholding is switched on before New Image. The closing check reads the button, so it
    // shows that the new picture was drawn with the filter too.
    click(w->thresholdCheck);
    click(w->newImageButton);
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    expectViewMatchesState();
}

TEST_F(WindowTest, CheckSizeBoundary) {
    // The size check goes by the scratch file's length alone, so plain text will do in place of a
    // picture. A file of 5000 bytes is refused and one of 5001 accepted.
    test_support::writeFile(SCRATCH_IMAGE, std::string(5000, 'x'));
    EXPECT_FALSE(check_size());
    test_support::writeFile(SCRATCH_IMAGE, std::string(5001, 'x'));
    EXPECT_TRUE(check_size());
    fs::remove(SCRATCH_IMAGE);
    // A missing scratch file must be an error and not count as a small picture, because New Image
    // answers a small picture by drawing another seed and could go on doing so.
    EXPECT_THROW(check_size(), std::runtime_error);
}

TEST_F(WindowTest, FlatPicturesArePassedOver) {
    // After a render of 1.0014 the generator draws 2.0317, a tree of colours
    // only, then 9.5584.
    image_util::Mt19937 rng;
    // A tree without either coordinate has the same value at each point, so its picture is one
    // colour. Checking this first means the test fails here, with a clear cause, if the generator
    // ever grows another tree for this seed.
    for (const auto& node : image_util::growTree(2.0317, rng))
        ASSERT_TRUE(node.op != image_util::Op::XVar && node.op != image_util::Op::YVar);
    ASSERT_TRUE(image_util::generative_img(2.0317, "flat.png", 800, 800, {0, 0}, {9, 9}));
    ASSERT_LE(fs::file_size("flat.png"), 5000u);

    // The window does not notice a value written to its state file until an action reads it. The
    // click below does so and renders 1.0014, which sets the generator for the draws that follow
    // and undoes the effect of rendering 2.0317 above.
    writeState("current_seed", "1.0014");
    click(w->gridCheck);  // re-renders seed 1.0014
    click(w->newImageButton);
    EXPECT_EQ(labelSeed(), "9.5584");
    EXPECT_EQ(readState("current_seed"), "9.5584");
    expectViewMatchesState();
}

TEST_F(WindowTest, UnwritableScratchImageIsAnErrorNotAHang) {
    click(w->newImageButton);
    const std::string before = labelSeed();
    const QImage picture = shown();
    // A directory of the same name makes writing the file fail for any user, where file
    // permissions would not stop a test run as root.
    fs::remove(SCRATCH_IMAGE);
    fs::create_directory(SCRATCH_IMAGE);  // nothing can be written there
    const std::string err = stderrOf([&] { click(w->newImageButton); });
    EXPECT_NE(err.find(SCRATCH_IMAGE), std::string::npos) << err;
    // The seed drawn for the failed picture must not show up anywhere: label and picture stay
    // those of the last image that worked.
    EXPECT_EQ(labelSeed(), before);
    EXPECT_EQ(shown(), picture);
    EXPECT_TRUE(w->errorOverlay->isVisible());

    // The window stays usable: repaired, the next action works.
    fs::remove(SCRATCH_IMAGE);
    click(w->newImageButton);
    EXPECT_FALSE(w->errorOverlay->isVisible());
    expectViewMatchesState();
}

TEST_F(WindowTest, ZoomBeforeAnyNewImage) {
    zoomTo(4);
    EXPECT_EQ(readState("zoom_choice"), "4");
    // Cell 4 of the full window from (0, 0) to (9, 9) is its middle third both ways, rows and
    // columns 3 to 6.
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    EXPECT_EQ(seed(), 0.0001);
    expectViewMatchesState();
    EXPECT_EQ(labelSeed(), "0.0001");
}

TEST_F(WindowTest, ZoomChains) {
    zoomTo(0);
    zoomTo(0);
    // Each zoom keeps a third of the side: A1 twice goes from 0 to 9, to 0 to 3, to 0 to 1.
    EXPECT_EQ(getZoom(), (ZoomWindow{{0, 0}, {1, 1}}));
    zoomTo(8);
    zoomTo(5);
    // The expected window is worked out with `make9Grid` instead of being typed in, since thirds
    // of 1 have no exact binary form. Exact equality also means that the window came through the
    // state file's text without losing a digit.
    const ZoomWindow third = image_util::make9Grid({0, 0}, {1, 1})[8];
    EXPECT_EQ(getZoom(), image_util::make9Grid(third.first, third.second)[5]);
    expectViewMatchesState();  // the grid stays on the zoomed picture
}

TEST_F(WindowTest, CheckButtonsRedrawTheSameView) {
    click(w->newImageButton);
    // New Image draws its seed from entropy, and some seeds give pictures of
    // pure colours that thresholding leaves as they are: 62.9 does not.
    writeState("current_seed", "62.9");
    // This is the first action after the seed was written, so it is what renders 62.9. The colours
    // kept below therefore belong to that seed.
    zoomTo(2);
    const ZoomWindow window = getZoom();
    const std::string seedText = readState("current_seed");
    const QImage colour = shown();

    click(w->thresholdCheck);
    EXPECT_TRUE(w->thresholdCheck->isChecked());
    expectViewMatchesState();
    EXPECT_NE(shown(), colour);

    click(w->thresholdCheck);
    // White and black bytes cannot be turned back into colours, so this equality requires the view
    // to be rendered again and not derived from the thresholded picture.
    EXPECT_EQ(shown(), colour) << "turning thresholding off brings the colours back";
    click(w->gridCheck);
    EXPECT_FALSE(w->gridCheck->isChecked());
    expectViewMatchesState();
    EXPECT_EQ(getZoom(), window);
    EXPECT_EQ(readState("current_seed"), seedText);
}

TEST_F(WindowTest, FailedZoomKeepsThePreviousWindow) {
    zoomTo(4);
    const QImage picture = shown();
    fs::remove(SCRATCH_IMAGE);
    fs::create_directory(SCRATCH_IMAGE);
    const std::string err = stderrOf([&] { zoomTo(0); });
    EXPECT_NE(err.find(SCRATCH_IMAGE), std::string::npos) << err;
    // The zoom's new window must not stay in the state file when its picture could not be written,
    // or state and screen would show different views.
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    EXPECT_EQ(shown(), picture);
    fs::remove(SCRATCH_IMAGE);
    zoomTo(0);
    // From the restored window, A1 is rows and columns 3 to 4. Had the failed zoom been kept, this
    // second one would have ended a third of that size.
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {4, 4}}));
}

TEST_F(WindowTest, CellOutOfRangeIsAnError) {
    writeState("zoom_choice", "9");
    // 9 is the first number past the cells 0 to 8. Called directly, `zoom_image` throws; called
    // through `run_action` below, the same error is turned into a message on standard error. Both
    // ways leave the window as it was.
    EXPECT_THROW(zoom_image(*w), std::runtime_error);
    const std::string reported =
        stderrOf([&] { run_action(*w, "Zoom", [&] { zoom_image(*w); }); });
    EXPECT_NE(reported.find("zoom_choice"), std::string::npos) << reported;
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
}

// ---- Saving -------------------------------------------------------------

TEST_F(WindowTest, SaveWritesTheViewAtTheConfirmedSize) {
    // The zoom further down is the first action to render this seed. It comes before the
    // snapshots, so they hold the state and scratch image of 12.5.
    writeState("current_seed", "12.5");
    w->sizeBox->setCurrentText("50");
    click(w->sizeButton);
    EXPECT_EQ(readState("output_resolution"), "50");
    // The list's choice counts once its button is pressed, so the saved picture must still have
    // the 50 confirmed before.
    w->sizeBox->setCurrentText("2560");  // shown but not confirmed
    zoomTo(4);
    const std::string stateBefore = test_support::readFile(STATE_FILE);
    const QImage scratchBefore = scratch();
    click(w->saveButton);
    const QImage saved(QString("output_images/12.5.png"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(rgb(saved), expectedPicture(12.5, {{3, 3}, {6, 6}}, 50, false, false))
        << "the saved picture is the view without grid lines";
    // Saving renders the view a second time at another size. That render must leave the state
    // file, the scratch image and the screen alone, or the next action would start from the wrong
    // picture.
    EXPECT_EQ(test_support::readFile(STATE_FILE), stateBefore);
    EXPECT_EQ(scratch(), scratchBefore);
    EXPECT_EQ(shown(), scratchBefore);

    // Saving again, zoomed further and thresholded, replaces the file.
    w->sizeBox->setCurrentText("100");
    click(w->sizeButton);
    zoomTo(0);
    click(w->thresholdCheck);
    click(w->saveButton);
    const QImage again(QString("output_images/12.5.png"));
    EXPECT_EQ(again.size(), QSize(100, 100));
    // A1 of the window from 3 to 6 is the window from 3 to 4. Thresholding is saved with the
    // picture while the grid, which is on, is not.
    EXPECT_EQ(rgb(again), expectedPicture(12.5, {{3, 3}, {4, 4}}, 100, true, false));
    EXPECT_EQ(fs::directory_iterator("output_images")->path().filename(), "12.5.png");
    // The file remembers the view it shows.
    const image_util::View view = image_util::readView("output_images/12.5.png");
    EXPECT_EQ(view, (image_util::View{12.5, {{3, 3}, {4, 4}}, 100, true}));
}

TEST_F(WindowTest, ShiftSSavesSupersampledBesideTheExactPicture) {
    writeState("current_seed", "62.9");
    // 21 is not in the size list, so it is written straight into the state file. Its fourfold, 84,
    // is the size of the larger render below.
    writeState("output_resolution", "21");
    zoomTo(4);
    click(w->thresholdCheck);
    click(w->gridCheck);  // the grid is never saved
    key(Qt::Key_S);
    key(Qt::Key_S, Qt::ShiftModifier);
    const ZoomWindow centre{{3, 3}, {6, 6}};
    // Save Image keeps today's exact picture; Shift+S writes the mean of
    // 4 x 4 blocks of the picture at 84, thresholded after averaging.
    EXPECT_EQ(rgb(QImage(QString("output_images/62.9.png"))), expectedPicture(62.9, centre, 21, true, false));
    image_util::Mt19937 rng;
    // Averaging comes before thresholding, and the order matters: thresholding first and averaging
    // after would give greys between black and white, while this order leaves pure values.
    image_util::Picture smooth = test_support::blockMean(image_util::engineRender(62.9, 84, 84, centre, rng), 4);
    image_util::thresholdPixels(smooth);
    const QImage saved(QString("output_images/62.9-x4.png"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(rgb(saved), QImage(smooth.rgb.data(), 21, 21, 21 * 3, QImage::Format_RGB888));
    EXPECT_EQ(image_util::readView("output_images/62.9-x4.png"), (image_util::View{62.9, centre, 21, true, 4}));
    // The two saves go to separate files, and each records its own factor: the plain one 1 and the
    // other 4. Shift+S therefore must not touch the exact picture saved just before.
    EXPECT_EQ(image_util::readView("output_images/62.9.png").style.supersample, 1);
    EXPECT_EQ(info(), "Saved " + messagePath("output_images/62.9-x4.png") + ", 21 \u00d7 21, supersampled \u00d74");
    EXPECT_TRUE(w->helpPanel->text().contains("Shift+S"));
}

TEST_F(WindowTest, FolderChoiceAndItsLabel) {
    // The two names lie on either side of the label's limit: 35 characters show whole, 36 are cut
    // to the last 35 after "...". The longer name starts with a "g" so that the character cut off
    // differs from those kept.
    const std::string exactly35(35, 'f'), thirtySix = "g" + std::string(35, 'h');
    fs::create_directory(exactly35);
    fs::create_directory(thirtySix);
    w->chooseFolder = [&] { return QString::fromStdString(exactly35); };
    click(w->folderButton);
    EXPECT_EQ(w->folderLabel->text().toStdString(), "Folder: " + exactly35);
    EXPECT_EQ(readState("output_path"), exactly35);

    w->chooseFolder = [&] { return QString::fromStdString(thirtySix); };
    click(w->folderButton);
    EXPECT_EQ(w->folderLabel->text().toStdString(), "Folder: ..." + std::string(35, 'h'));

    // Cancelling keeps the folder there was.
    w->chooseFolder = [] { return QString(); };
    // An empty name is what a cancelled dialog returns, and it must not be stored as the output
    // folder.
    click(w->folderButton);
    EXPECT_EQ(readState("output_path"), thirtySix);
    EXPECT_EQ(w->folderLabel->text().toStdString(), "Folder: ..." + std::string(35, 'h'));

    writeState("output_resolution", "10");
    click(w->saveButton);
    // The save goes by the full path in the state file, not by the shortened name on the label.
    EXPECT_TRUE(fs::exists(thirtySix + "/0.0001.png"));
    EXPECT_FALSE(fs::exists("output_images/0.0001.png"));
}

TEST_F(WindowTest, SavingIntoAMissingFolderIsReported) {
    writeState("output_resolution", "10");
    writeState("output_path", "gone");
    const std::string err = stderrOf([&] { click(w->saveButton); });
    EXPECT_NE(err.find("gone/0.0001.png"), std::string::npos) << err;
    // Saving must not create the folder: a mistyped path is reported and leaves nothing behind.
    EXPECT_FALSE(fs::exists("gone"));
    EXPECT_TRUE(w->errorOverlay->isVisible());
    writeState("output_path", "output_images");
    click(w->saveButton);
    EXPECT_TRUE(fs::exists("output_images/0.0001.png"));
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

TEST_F(WindowTest, EscCancelsALongSaveAndLeavesTheEarlierPicture) {
    writeState("output_resolution", "10");
    click(w->saveButton);
    // The bytes of a finished save, kept so that the cancelled one to the same name can be shown
    // not to have touched them.
    const std::string earlier = test_support::readFile("output_images/0.0001.png");
    ASSERT_FALSE(earlier.empty());
    // A size that takes over a second to render: set in the state file, as
    // the drop-down offers nothing this large.
    writeState("output_resolution", "16384");
    const std::string stateBefore = test_support::readFile(STATE_FILE);
    const QImage picture = shown();

    bool barEarly = false, barLater = false, controlsOff = false, textBeside = false;
    QElapsedTimer clock;
    clock.start();
    // Both timers fire while the click on Save Image further down waits for the work, as that wait
    // runs the event loop. They have to be set up before the click.
    QTimer::singleShot(100, [&] {
        // Only when the timer came on time: a busy machine may be late.
        if (clock.elapsed() < PROGRESS_DELAY_MS - 100) barEarly = w->progressBar->isVisible();
    });
    // As soon as the progress shows, try other actions, then cancel.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (barLater || !w->progressBar->isVisible()) return;
        // The flag is set and the timer stopped before any input is sent, because the actions
        // below may process events and would otherwise let this handler start a second time inside
        // itself.
        barLater = true;
        poll.stop();
        controlsOff = !w->newImageButton->isEnabled() && !w->gridCheck->isEnabled() && !w->zoomButtons[4]->isEnabled();
        // The progress text stands beside the bar, not under it.
        textBeside = w->progressText->isVisible() && w->progressText->text().contains("Esc cancels") &&
                     !w->progressText->geometry().intersects(w->progressBar->geometry()) &&
                     !w->progressBar->isTextVisible();
        // Actions started meanwhile are refused: keys, a click on the
        // picture, a check button.
        QTest::keyClick(w->root.get(), Qt::Key_N);
        QTest::keyClick(w->root.get(), Qt::Key_5);
        QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        click(w->gridCheck);
        // Esc comes last. Sent earlier, it would end the save, and the keys and clicks above would
        // no longer meet a busy window.
        QTest::keyClick(w->root.get(), Qt::Key_Escape);
    });
    poll.start(20);
    const std::string err = stderrOf([&] { click(w->saveButton); });

    EXPECT_FALSE(barEarly) << "progress shown before the work had run 0.3 s";
    EXPECT_TRUE(barLater) << "no progress shown while saving";
    EXPECT_TRUE(controlsOff);
    EXPECT_TRUE(textBeside);
    EXPECT_FALSE(w->progressText->isVisible());
    // Cancelling is the user's choice and not a failure, so nothing goes to standard error and the
    // message appears as information.
    EXPECT_EQ(err, "");
    // The earlier picture is unchanged byte for byte, so an unfinished save must not write over
    // its target. The count below shows that no temporary file stays beside it either.
    EXPECT_EQ(test_support::readFile("output_images/0.0001.png"), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator("output_images"), fs::directory_iterator()), 1)
        << "the cancelled save left a file";
    EXPECT_EQ(test_support::readFile(STATE_FILE), stateBefore);
    // The start view is the one step in the history, so none of the refused actions added another.
    EXPECT_EQ(w->history.size(), 1u);
    EXPECT_TRUE(w->gridCheck->isChecked());
    EXPECT_EQ(shown(), picture);
    EXPECT_FALSE(w->progressBar->isVisible());
    EXPECT_FALSE(w->errorOverlay->isVisible());
    ASSERT_TRUE(w->infoOverlay->isVisible());
    EXPECT_EQ(w->infoOverlay->text(), "Save Image cancelled");
    EXPECT_TRUE(w->newImageButton->isEnabled());

    // The window works again at once.
    zoomTo(4);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
}

TEST_F(WindowTest, LongWorkReportsItsErrors) {
    bool ran = false;
    const std::string err = stderrOf([&] {
        run_long_action(*w, "Export", [&](const image_util::Progress& progress) {
            // The work reports one of two steps done. The answer true means that it may go on; a
            // cancelled work would be told false.
            ran = progress(1, 2);
            throw std::runtime_error("out.mp4: cannot write (No space left on device)");
        });
        // The wait lies inside the capture, because the error is reported when the work ends and
        // not when it starts. It also makes sure that `ran` is read after the work is over.
        test_support::finishLongWork(*w);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(err, "Quorvane: Export failed: out.mp4: cannot write (No space left on device)\n");
    EXPECT_TRUE(w->errorOverlay->isVisible());
    EXPECT_FALSE(busy(*w));
    EXPECT_TRUE(w->saveButton->isEnabled());
}

namespace {

// Records the value a progress bar shows each time it is painted.
class PaintWatch : public QObject {
public:
    // Installed as an event filter, this sees the bar's events before the bar does. It counts
    // paintings rather than changes of value, because a value set while the event loop stands
    // still would change without reaching the screen.
    explicit PaintWatch(QProgressBar* bar) : bar_(bar) { bar->installEventFilter(this); }
    std::set<int> values;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar_ && event->type() == QEvent::Paint) values.insert(bar_->value());
        // False passes the event on. Returning true would swallow the painting that is being
        // observed.
        return false;
    }

private:
    QProgressBar* bar_;
};

}  // namespace

// A long save runs beside the window's own event loop: the click returns
// while it runs, the window goes on painting its progress as it moves,
// and Esc ends it.
TEST_F(WindowTest, LongWorkRunsBesideTheEventLoop) {
    writeState("output_resolution", "16384");
    // Taken after the size is written, so the comparison at the end shows just what the cancelled
    // save did to the file.
    const std::string stateBefore = test_support::readFile(STATE_FILE);
    PaintWatch watch(w->progressBar);
    QTest::mouseClick(w->saveButton, Qt::LeftButton);  // not waiting for the work
    ASSERT_TRUE(w->longWork->running()) << "the click returned only after the save had ended";
    EXPECT_TRUE(busy(*w));
    EXPECT_FALSE(w->saveButton->isEnabled());
    // One piece of long work runs at a time. A second is turned down with an exception at once,
    // and the save goes on, as the later checks need it to.
    EXPECT_THROW(long_work(*w, "Other", [](const image_util::Progress&) {}), std::logic_error);
    QCoreApplication::processEvents();
    // There is no override cursor object when none is set, so the test stops here rather than
    // follow a null pointer in the next line.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

    // The bar is painted again as the work goes on: at least two values
    // above nothing.
    QElapsedTimer guard;
    guard.start();
    // Values above 0 are counted, so the empty bar painted at the start does not pass for
    // progress. `values` is a set, which means repainting the same value adds nothing.
    const auto moving = [&] { return std::count_if(watch.values.begin(), watch.values.end(), [](int v) { return v > 0; }); };
    while (moving() < 2 && w->longWork->running() && guard.elapsed() < test_support::LONG_WORK_HANG_MS) QTest::qWait(20);
    EXPECT_GE(moving(), 2) << "the progress was not painted as it moved";
    // The rest of the test is about cancelling, which shows nothing once the save has ended by
    // itself.
    ASSERT_TRUE(w->longWork->running()) << "the save ended before it could be cancelled";

    // The spy is connected before the key is sent, so that the signal cannot be missed however
    // soon the work stops.
    QSignalSpy ended(w->longWork, &LongWork::ended);
    QTest::keyClick(w->root.get(), Qt::Key_Escape);
    // Esc asks the work to stop and returns. The signal comes later, from the event loop that
    // `finishLongWork` runs.
    EXPECT_TRUE(ended.isEmpty()) << "Esc waited for the work";
    test_support::finishLongWork(*w);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_FALSE(busy(*w));
    EXPECT_TRUE(w->saveButton->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(info(), "Save Image cancelled");
    EXPECT_TRUE(fs::is_empty("output_images"));
    EXPECT_EQ(test_support::readFile(STATE_FILE), stateBefore);
}

// The window closed while long work runs: the work is cancelled and waited
// for, and leaves no part of a picture behind.
TEST_F(WindowTest, ClosingTheWindowStopsLongWork) {
    writeState("output_resolution", "16384");
    QTest::mouseClick(w->saveButton, Qt::LeftButton);
    ASSERT_TRUE(w->longWork->running());
    QTest::qWait(50);
    // Destroys the window in the middle of the save. The folder is looked at straight afterwards,
    // so the work must have stopped by the time the destructor returns.
    w.reset();
    // GoogleTest evaluates the streamed part on failure alone. This matters here, since an empty
    // folder has no first entry to follow.
    EXPECT_TRUE(fs::is_empty("output_images")) << fs::directory_iterator("output_images")->path();
    // The override cursor belongs to the application and not to the window, so it would outlive
    // the window if it were not put back.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- Pointer, keys and Back ---------------------------------------------

TEST_F(WindowTest, ClickOnThePictureZoomsIntoThatNinth) {
    struct Case {
        QPoint at;
        int cell;
    };
    // A ninth is 800 / 3, about 266.7 pixels, on a side. The point (5, 790) is in column 0 and row
    // 2, so cell 2 * 3 + 0 = 6; (799, 799) is the last pixel and still belongs to cell 8.
    const Case cases[] = {{{10, 10}, 0}, {{700, 100}, 2}, {{400, 400}, 4}, {{5, 790}, 6}, {{799, 799}, 8}};
    for (const Case& c : cases) {
        // Each click has to start from the full window. Without this the second case would zoom
        // into the ninth chosen by the first.
        resetZoom();
        QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, c.at);
        EXPECT_EQ(readState("zoom_choice"), std::to_string(c.cell));
        EXPECT_EQ(getZoom(), image_util::make9Grid({0, 0}, {9, 9})[static_cast<std::size_t>(c.cell)]);
    }
    expectViewMatchesState();
}

TEST_F(WindowTest, BackRetracesTheZooms) {
    QTest::keyClick(w->root.get(), Qt::Key_Backspace);  // nothing to go back to
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    EXPECT_FALSE(w->errorOverlay->isVisible());

    zoomTo(4);
    const QImage first = shown();
    zoomTo(0);
    QTest::mouseClick(w->image, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    EXPECT_EQ(shown(), first);
    QTest::keyClick(w->root.get(), Qt::Key_Backspace);
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    expectViewMatchesState();

    // Back goes on across New Image, to the seed before it.
    zoomTo(8);
    click(w->newImageButton);
    QTest::keyClick(w->root.get(), Qt::Key_Backspace);
    // One step back restores seed and window together. Going back to the seed alone would leave
    // the full window that New Image had set.
    EXPECT_EQ(getZoom(), (ZoomWindow{{6, 6}, {9, 9}}));
    EXPECT_EQ(seed(), 0.0001);
    EXPECT_EQ(labelSeed(), "0.0001");
    expectViewMatchesState();
}

TEST_F(WindowTest, KeysDoWhatTheirControlsDo) {
    QTest::keyClick(w->root.get(), Qt::Key_3);
    // The digits count from 1, so key 3 is cell 2: rows 0 to 3 and columns 6 to 9.
    EXPECT_EQ(getZoom(), (ZoomWindow{{0, 6}, {3, 9}}));
    QTest::keyClick(w->root.get(), Qt::Key_9);
    EXPECT_EQ(readState("zoom_choice"), "8");
    QTest::keyClick(w->root.get(), Qt::Key_T);
    EXPECT_TRUE(w->thresholdCheck->isChecked());
    QTest::keyClick(w->root.get(), Qt::Key_G);
    EXPECT_FALSE(w->gridCheck->isChecked());
    expectViewMatchesState();
    writeState("output_resolution", "10");
    // Saving is long work, so this key goes through the helper that waits for it; the file would
    // otherwise be looked for too early.
    key(Qt::Key_S);
    EXPECT_TRUE(fs::exists("output_images/0.0001.png"));
    QTest::keyClick(w->root.get(), Qt::Key_N);
    EXPECT_NE(readState("current_seed"), "0.0001");
    EXPECT_EQ(labelSeed(), readState("current_seed"));

    const std::pair<QWidget*, const char*> tips[] = {
        {w->newImageButton, "(N)"}, {w->saveButton, "(S)"}, {w->gridCheck, "(G)"},
        {w->thresholdCheck, "(T)"}, {w->zoomButtons[0], "(1)"}, {w->zoomButtons[8], "(9)"},
        {w->image, "Backspace"}};
    for (const auto& [control, key] : tips) EXPECT_TRUE(control->toolTip().contains(key)) << key;
}

TEST_F(WindowTest, ErrorsShowAlongTheBottomOfThePicture) {
    // The zoom reads the seed before rendering, and a text that is no number makes it fail with
    // the name of the key in the message.
    writeState("current_seed", "abc");
    const std::string err = stderrOf([&] { zoomTo(4); });
    EXPECT_NE(err.find("current_seed"), std::string::npos) << err;
    ASSERT_TRUE(w->errorOverlay->isVisible());
    EXPECT_TRUE(w->errorOverlay->text().contains("current_seed"));
    const QRect overlay(w->errorOverlay->mapTo(w->root.get(), QPoint(0, 0)), w->errorOverlay->size());
    // `bottom()` of a QRect is the last row inside it, so 799 means that the overlay ends exactly
    // where the 800-row picture does and covers none of the controls beneath.
    EXPECT_EQ(overlay.bottom(), 799);
    for (QWidget* control : w->root->findChildren<QWidget*>())
        if (control != w->errorOverlay && control->parentWidget() == w->root.get() && control->isVisible() &&
            control->y() >= 800) {
            EXPECT_FALSE(overlay.intersects(control->geometry())) << control->metaObject()->className();
        }
    writeState("current_seed", "0.0001");
    zoomTo(4);
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

// ---- The start screen --------------------------------------------------

TEST_F(WindowTest, StartScreenIsTheStartSeedsPicture) {
    // The delivered picture is the render of seed 0.0001 over the full
    // window, the view the label and the state file give at start.
    const QImage delivered = rgb(QImage(QString(QUORVANE_SOURCE_DIR) + "/" + START_SCREEN));
    EXPECT_EQ(delivered, expectedPicture(0.0001, image_util::FULL_WINDOW, resolution, false, false));
    EXPECT_EQ(labelSeed(), "0.0001");
    // Redrawn without the grid, the start view looks the same.
    click(w->gridCheck);
    // The click turns the grid off and renders the view afresh, so this compares a new render with
    // the delivered file.
    EXPECT_EQ(shown(), delivered);
}

// ---- History across seeds -----------------------------------------------

TEST_F(WindowTest, BackAndForwardAcrossNewImage) {
    std::vector<image_util::SeedView> views;
    std::vector<QImage> pictures;
    for (int i = 0; i < 3; ++i) {
        click(w->newImageButton);
        views.push_back(view());
        pictures.push_back(shown());
    }
    // The seeds are drawn at random. If the first and third were the same, going back two steps
    // could not be told from not moving at all.
    ASSERT_NE(views[0].seed, views[2].seed);
    key(Qt::Key_Backspace);
    QTest::mouseClick(w->image, Qt::RightButton, Qt::NoModifier, QPoint(400, 400));
    expectShowing(views[0]);
    EXPECT_EQ(shown(), pictures[0]);

    key(Qt::Key_Right, Qt::AltModifier);
    expectShowing(views[1]);
    // A new step after Back drops the steps ahead.
    zoomTo(4);
    const image_util::SeedView zoomed{views[1].seed, {{3, 3}, {6, 6}}};
    expectShowing(zoomed);
    const std::string content = test_support::readFile(STATE_FILE);
    // The zoom put a new step after the second view, so the third New Image is gone from the
    // history. Going forward is answered with a message and changes no stored value.
    key(Qt::Key_Backspace, Qt::ShiftModifier);
    EXPECT_EQ(info(), "Nothing to go forward to");
    EXPECT_EQ(test_support::readFile(STATE_FILE), content);
    key(Qt::Key_Left, Qt::AltModifier);
    expectShowing(views[1]);
    key(Qt::Key_Left, Qt::AltModifier);
    expectShowing(views[0]);
    key(Qt::Key_Left, Qt::AltModifier);
    // The history begins with the start view, so it can be reached although no action made it.
    expectShowing({0.0001, image_util::FULL_WINDOW});
    key(Qt::Key_Backspace);
    EXPECT_EQ(info(), "Nothing to go back to");
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

TEST_F(WindowTest, BackOverZoomsAndSeedsInterleaved) {
    // `steps` mirrors the history the window should hold: the start view first, then the view
    // after each action, seven in all.
    std::vector<image_util::SeedView> steps{view()};
    const auto step = [&](const std::function<void()>& act) {
        act();
        steps.push_back(view());
    };
    step([&] { zoomTo(0); });
    step([&] { zoomTo(8); });
    step([&] { click(w->newImageButton); });
    step([&] { zoomTo(4); });
    click(w->thresholdCheck);  // not a step
    step([&] { click(w->newImageButton); });
    step([&] { zoomTo(2); });
    // The decrement sits in the condition, so with seven steps the body sees 5 down to 0: it
    // begins at the view before the current one and ends at the start view.
    for (std::size_t i = steps.size() - 1; i-- > 0;) {
        SCOPED_TRACE(i);
        key(Qt::Key_Backspace);
        expectShowing(steps[i]);
    }
    for (std::size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        key(Qt::Key_Right, Qt::AltModifier);
        expectShowing(steps[i]);
    }
    // Filters are not part of a step, so going all the way back and forward leaves thresholding
    // on.
    EXPECT_TRUE(w->thresholdCheck->isChecked());
}

// ---- Go to, copy, paste, open ---------------------------------------------

TEST_F(WindowTest, GoToTakesATypedView) {
    key(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(w->goToInput->isVisible());
    EXPECT_TRUE(w->goToInput->hasFocus());
    // Spaces and other spellings of the same numbers are accepted, and the view is compared by
    // value. The tooltip checked below writes it in one fixed form.
    QTest::keyClicks(w->goToInput, " 62.9@3.0,3e0,6,6.0 ");
    QTest::keyClick(w->goToInput, Qt::Key_Return);
    EXPECT_FALSE(w->goToInput->isVisible());
    expectShowing({62.9, {{3, 3}, {6, 6}}});
    EXPECT_TRUE(w->seedLabel->toolTip().contains("62.9@3.0,3.0,6.0,6.0"));
    EXPECT_TRUE(w->seedLabel->toolTip().contains("Zoom depth: 1"));

    // Keys typed into the input are text, not zooms; refused texts keep
    // the input open and change nothing.
    const std::string content = test_support::readFile(STATE_FILE);
    const QImage picture = shown();
    // One text for each kind of mistake: a seed of zero, too few numbers, no number at all, a
    // trailing comma, and a value that is not finite.
    for (const char* bad : {"0@0,0,9,9", "62.9@1,2,3", "abc", "62.9@1,2,3,4,", "nan"}) {
        SCOPED_TRACE(bad);
        key(Qt::Key_L, Qt::ControlModifier);
        QTest::keyClicks(w->goToInput, bad);
        const std::string err = stderrOf([&] { QTest::keyClick(w->goToInput, Qt::Key_Return); });
        EXPECT_NE(err.find("Quorvane: Go to failed: "), std::string::npos) << err;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
        EXPECT_TRUE(w->errorOverlay->isVisible());
        EXPECT_TRUE(w->goToInput->isVisible());
        EXPECT_EQ(test_support::readFile(STATE_FILE), content);
        EXPECT_EQ(shown(), picture);
        // Two steps: the start view and the one typed before the loop. A refused text adds none.
        EXPECT_EQ(w->history.size(), 2u);
        key(Qt::Key_Escape);
        EXPECT_FALSE(w->goToInput->isVisible());
    }
    key(Qt::Key_Backspace);
    expectShowing({0.0001, image_util::FULL_WINDOW});
}

TEST_F(WindowTest, CopyAndPasteThroughTheClipboard) {
    zoomTo(5);
    key(Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.toStdString(), image_util::viewText(view()));
    EXPECT_EQ(info(), "Copied " + copied.toStdString());

    // A trailing newline, as copied lines often carry, is accepted, while further words after the
    // view are refused below.
    QGuiApplication::clipboard()->setText("31.9435@1e-05,2.5,4.0,8.0\n");
    key(Qt::Key_V, Qt::ControlModifier);
    expectShowing({31.9435, {{1e-05, 2.5}, {4, 8}}});

    const std::string content = test_support::readFile(STATE_FILE);
    QGuiApplication::clipboard()->setText("31.9435@1,2,3,4 extra");
    const std::string err = stderrOf([&] { key(Qt::Key_V, Qt::ControlModifier); });
    EXPECT_NE(err.find("Quorvane: Paste failed: "), std::string::npos) << err;
    EXPECT_EQ(test_support::readFile(STATE_FILE), content);
}

// A bred view gone to with Ctrl+L stays bred: zooms by button and by key
// show its tree, Ctrl+C copies its genome and the command-line renderer
// makes the same picture of that text; the state file holds the leftmost
// seed under its eight keys; Back returns to it, New Image leaves it.
TEST_F(WindowTest, ABredViewStaysBredThroughZoomsAndCopies) {
    // The keys are compared again after the bred view is shown, so a genome stored as an extra
    // line in the state file would be noticed.
    const std::string keys = stateKeys();
    key(Qt::Key_L, Qt::ControlModifier);
    QTest::keyClicks(w->goToInput, "62.9~3@3,3,6,6");
    QTest::keyClick(w->goToInput, Qt::Key_Return);
    EXPECT_EQ(readState("current_seed"), "62.9");
    EXPECT_EQ(stateKeys(), keys);
    zoomTo(4);
    key(Qt::Key_1);
    // B2 of the window from 3 to 6 is 4 to 5, and key 1 then takes the first ninth of that.
    const auto ninths = image_util::make9Grid({4, 4}, {5, 5});
    const image_util::SeedView want{62.9, ninths[0], "62.9~3"};
    ASSERT_EQ(getZoom(), want.window);
    EXPECT_EQ(readState("current_seed"), "62.9");
    EXPECT_EQ(stateKeys(), keys);
    EXPECT_EQ(shown(), withGrid(viewPicture(want, resolution)));
    // Guards the check above: if the bred tree and the plain seed's tree looked the same, a window
    // that had lost the genome would pass.
    EXPECT_NE(shown(), expectedPicture(62.9, want.window, resolution, false, true)) << "the plain seed's tree";
    EXPECT_EQ(scratch(), shown());

    key(Qt::Key_C, Qt::ControlModifier);
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, image_util::viewText(want));
    EXPECT_EQ(copied.substr(0, 7), "62.9~3@");
    // The copied text is quoted because a genome may hold characters the shell would act on, such
    // as parentheses and asterisks.
    ASSERT_EQ(renderStatus("--view " + quoted(copied) + " --size 800 -o cli.png"), 0);
    // The command-line picture has no grid, so the lines are added before it is compared with the
    // screen.
    EXPECT_EQ(withGrid(rgb(QImage("cli.png"))), shown());

    key(Qt::Key_Backspace);
    EXPECT_EQ(shown(), withGrid(viewPicture({62.9, {{4, 4}, {5, 5}}, "62.9~3"}, resolution)));
    key(Qt::Key_N);
    key(Qt::Key_C, Qt::ControlModifier);
    // `view()` carries no genome, so this equality holds when New Image has dropped it.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), image_util::viewText(view()));
    expectViewMatchesState();
}

// Save and Shift+S write a bred view's picture under its genome's name
// ("(", ")" and "*" as "[", "]" and "x"), the genome in its "View" text; a
// plain seed's picture keeps its seed's name.
TEST_F(WindowTest, SaveNamesABredPictureByItsGenome) {
    writeState("output_resolution", "21");
    QGuiApplication::clipboard()->setText("(62.9~3*31.9435)~2@3,3,6,6");
    key(Qt::Key_V, Qt::ControlModifier);
    zoomTo(4);
    // The seed of a bred view is the leftmost one in its genome, here 62.9. The window is B2 of
    // the pasted one.
    const image_util::SeedView bred{62.9, {{4, 4}, {5, 5}}, "(62.9~3*31.9435)~2"};
    key(Qt::Key_S);
    key(Qt::Key_S, Qt::ShiftModifier);
    const std::string path = "output_images/[62.9~3x31.9435]~2.png";
    ASSERT_TRUE(fs::exists(path)) << info();
    EXPECT_EQ(rgb(QImage(QString::fromStdString(path))), viewPicture(bred, 21));
    EXPECT_EQ(image_util::readView(path), (image_util::View{bred, 21}));
    EXPECT_EQ(image_util::readSavedView(path), bred);
    // The style is written out as not thresholded and a supersampling factor of 4.
    EXPECT_EQ(image_util::readView("output_images/[62.9~3x31.9435]~2-x4.png"), (image_util::View{bred, 21, {false, 4}}));

    QGuiApplication::clipboard()->setText("62.9@4,4,5,5");
    key(Qt::Key_V, Qt::ControlModifier);
    key(Qt::Key_S);
    // The plain seed is the bred view's leftmost seed over the same window, yet it goes to a file
    // of its own. With names made from the seed alone, one picture would replace the other.
    EXPECT_EQ(rgb(QImage("output_images/62.9.png")), expectedPicture(62.9, bred.window, 21, false, false));
    // Collected in a set, because a directory is listed in no particular order.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("output_images")) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"[62.9~3x31.9435]~2.png", "[62.9~3x31.9435]~2-x4.png", "62.9.png"}));
}

TEST_F(WindowTest, OpenAndDropASavedPicture) {
    // A saved picture of 12.5 zoomed into B2, thresholded.
    writeState("current_seed", "12.5");
    writeState("output_resolution", "10");
    zoomTo(4);
    click(w->thresholdCheck);
    click(w->saveButton);
    // An absolute path, so that it also serves for the file URL dropped on the window at the end.
    const std::string saved = (dir.path() / "output_images/12.5.png").string();
    key(Qt::Key_Backspace);
    expectShowing({0.0001, image_util::FULL_WINDOW});

    // The check buttons keep their state: thresholding stays on, the grid off.
    click(w->thresholdCheck);
    click(w->gridCheck);
    w->chooseFile = [&] { return QString::fromStdString(saved); };
    key(Qt::Key_O, Qt::ControlModifier);
    expectShowing({12.5, {{3, 3}, {6, 6}}});
    // The file was saved with thresholding on, and the click before opening switched the button
    // off. It is still off afterwards: opening takes seed and window from the file and leaves the
    // filters as they were.
    EXPECT_FALSE(w->thresholdCheck->isChecked());
    EXPECT_FALSE(w->gridCheck->isChecked());

    // Refused files change nothing.
    test_support::writeFile("not.png", "just text");
    const std::vector<std::uint8_t> pixel{1, 2, 3};
    // Two valid pictures that cannot be opened as views: one without any text, and one whose
    // "View" has too few numbers. With a text file and a missing file they cover the ways an open
    // is refused.
    ASSERT_TRUE(image_util::writePng("bare.png", 1, 1, pixel.data()));
    image_util::writePng("bad-view.png", 1, 1, pixel.data(), {{"View", "12.5@1,2"}});
    struct Refused {
        const char* file;
        const char* reason;
    };
    const std::string content = test_support::readFile(STATE_FILE);
    for (const Refused& r : {Refused{"not.png", "not.png"}, Refused{"bare.png", "holds no view"},
                             Refused{"bad-view.png", "12.5@1,2"}, Refused{"missing.png", "missing.png"}}) {
        SCOPED_TRACE(r.file);
        w->chooseFile = [&] { return QString(r.file); };
        const std::string err = stderrOf([&] { key(Qt::Key_O, Qt::ControlModifier); });
        EXPECT_NE(err.find("Quorvane: Open failed: "), std::string::npos) << err;
        EXPECT_NE(err.find(r.reason), std::string::npos) << err;
        EXPECT_EQ(test_support::readFile(STATE_FILE), content);
    }

    // Dropping the file on the window: back to the start view first.
    key(Qt::Key_Backspace);
    expectShowing({0.0001, image_util::FULL_WINDOW});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(saved))});
    // The drag is built by hand and sent as events. Entering has to be accepted first, since Qt
    // delivers a real drop just to a widget that has accepted the drag. `data` must live until
    // both events are handled.
    QDragEnterEvent enter(QPoint(400, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->root.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->root.get(), &drop);
    expectShowing({12.5, {{3, 3}, {6, 6}}});
}

namespace {

// A chunk of `type` holding `data`, with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out(4, '\0');
    // The length counts the data alone, without the type, and goes out highest byte first: 29
    // bytes give 0, 0, 0, 29.
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(data.size() >> (24 - 8 * i) & 255);
    const std::string body = type + data;
    // The checksum covers the type and the data but not the length, as PNG readers check it.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    out += body;
    for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (24 - 8 * i) & 255);
    return out;
}

}  // namespace

TEST_F(WindowTest, OpenReadsTheViewFromInternationalTextChunks) {
    // The "View" as an iTXt chunk, plain and compressed, right after the
    // header of an otherwise bare picture.
    const std::vector<std::uint8_t> pixel{1, 2, 3};
    ASSERT_TRUE(image_util::writePng("bare.png", 1, 1, pixel.data()));
    const std::string bare = test_support::readFile("bare.png");
    const std::string view = "62.9@1.5,2.5,4.5,5.5";
    std::vector<Bytef> packed(compressBound(view.size()));
    // `packedSize` works both ways: it tells zlib how much room there is and comes back as the
    // number of bytes used, which is why just that part of the buffer is taken below.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(view.data()), view.size(), 9), Z_OK);
    // The nine bytes are the keyword "View" with its closing zero, the compression flag and
    // method, and an empty language tag and translated keyword, each closed by a zero. The length
    // is given because the string would otherwise end at the first zero. The second text differs
    // in its flag of 1.
    const std::string plain = std::string("View\0\0\0\0\0", 9) + view;
    const std::string compressed =
        std::string("View\0\1\0\0\0", 9) + std::string(packed.begin(), packed.begin() + static_cast<long>(packedSize));
    for (const auto& [name, data] : {std::pair{"plain.png", plain}, std::pair{"compressed.png", compressed}}) {
        SCOPED_TRACE(name);
        // The first 33 bytes are the 8-byte signature and the header chunk: 4 for its length, 4
        // for its type, 13 of data and 4 of checksum. The header has to stay first, so the new
        // chunk goes right after it.
        test_support::writeFile(name, bare.substr(0, 33) + pngChunk("iTXt", data) + bare.substr(33));
        key(Qt::Key_Backspace);
        // The name is copied into the lambda under a name of its own, because C++17 does not let a
        // lambda capture a structured binding directly.
        w->chooseFile = [n = name] { return QString(n); };
        const std::string err = stderrOf([&] { key(Qt::Key_O, Qt::ControlModifier); });
        EXPECT_EQ(err, "");
        expectShowing({62.9, {{1.5, 2.5}, {4.5, 5.5}}});
    }
}

// ---- Messages -------------------------------------------------------------

TEST_F(WindowTest, MessagesSayWhatHappened) {
    writeState("output_resolution", "10");
    click(w->saveButton);
    EXPECT_EQ(info(), "Saved " + messagePath("output_images/0.0001.png") + ", 10 \u00d7 10");
    EXPECT_FALSE(w->errorOverlay->isVisible());
    click(w->saveButton);
    // The second save finds the first one's file and says that it replaced it. A full comparison
    // here and above shows that the first message had no such ending.
    EXPECT_EQ(info(), "Saved " + messagePath("output_images/0.0001.png") + ", 10 \u00d7 10, replacing the earlier picture of this seed");

    w->sizeBox->setCurrentText("2560");
    click(w->sizeButton);
    EXPECT_EQ(info(), "Output size set to 2560 \u00d7 2560 for saved pictures");

    // Errors keep their style, with the system's reason.
    writeState("output_path", "gone");
    const std::string err = stderrOf([&] { click(w->saveButton); });
    EXPECT_NE(err.find("gone/0.0001.png: cannot write the picture (No such file or directory)"), std::string::npos)
        << err;
    EXPECT_TRUE(w->errorOverlay->isVisible());
    // An error takes the place of an information message: the one about the output size is gone,
    // though its time may not have run out.
    EXPECT_EQ(info(), "<hidden>");
    EXPECT_NE(w->errorOverlay->styleSheet(), w->infoOverlay->styleSheet());
    EXPECT_EQ(w->errorOverlay->geometry().bottom(), resolution - 1);

    // Information hides itself after a few seconds.
    key(Qt::Key_Backspace);
    EXPECT_EQ(info(), "Nothing to go back to");
    EXPECT_FALSE(w->errorOverlay->isVisible());
    EXPECT_EQ(w->infoOverlay->geometry().bottom(), resolution - 1);
    // Waits up to two seconds longer than the message should last, so that a slow machine does not
    // fail the test; it returns as soon as the overlay is hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->infoOverlay->isVisible(); }, INFO_SHOW_MS + 2000));
}

TEST_F(WindowTest, AZoomThatCannotDivideTheWindowChangesNothing) {
    // Windows down the centre cell until the next cell's corners coincide.
    ZoomWindow last = image_util::FULL_WINDOW, before = last;
    int zooms = 0;
    // Follows the centre cell as the window would. A side shrinks to a third each time, while
    // doubles between 4 and 8 lie about 8.9e-16 apart, so 9 / 3^n comes down to that spacing after
    // some 33 steps. This is why the count is expected between 25 and 40.
    for (;;) {
        const ZoomWindow cell = image_util::make9Grid(last.first, last.second)[4];
        if (cell.first.row == cell.second.row || cell.first.col == cell.second.col || cell == last) break;
        before = last;
        last = cell;
        ++zooms;
    }
    EXPECT_GT(zooms, 25);
    EXPECT_LT(zooms, 40);

    // The key names can mislead: zoomX1 and zoomX2 are the row and column of the first corner,
    // zoomY1 and zoomY2 those of the second. `NumberText` has to keep all digits, or two corners
    // this close would be read back as one.
    const auto store = [](const ZoomWindow& z) {
        using image_util::NumberText;
        writeStates({{"zoomX1", NumberText(z.first.row)}, {"zoomX2", NumberText(z.first.col)},
                     {"zoomY1", NumberText(z.second.row)}, {"zoomY2", NumberText(z.second.col)}});
    };
    // One step above the limit a zoom still works ...
    store(before);
    zoomTo(4);
    // The zoom from `before` must land exactly on `last`, which also puts the window at the limit
    // for the second half of the test.
    EXPECT_EQ(getZoom(), last);
    EXPECT_FALSE(w->infoOverlay->isVisible());
    // ... at it, nothing is rendered or stored.
    const std::string content = test_support::readFile(STATE_FILE);
    // The file's bytes and the number of steps are kept because the view itself would look
    // unchanged even if the same picture were drawn and stored again.
    const std::string scratchBytes = test_support::readFile(SCRATCH_IMAGE);
    const std::size_t steps = w->history.size();
    zoomTo(4);
    EXPECT_EQ(info(), "Cannot zoom further: numbers this close together cannot be told apart");
    EXPECT_EQ(getZoom(), last);
    EXPECT_EQ(test_support::readFile(SCRATCH_IMAGE), scratchBytes);
    EXPECT_EQ(w->history.size(), steps);
    // The click writes zoom_choice before the zoom is found impossible, so that line is left out
    // on both sides of the comparison.
    EXPECT_EQ(withoutZoomChoice(test_support::readFile(STATE_FILE)), withoutZoomChoice(content));
}

// ---- Keys, help, size ------------------------------------------------------

TEST_F(WindowTest, HelpFocusTooltipAndSize) {
    // The shortcuts are tried by sending keys to the top window, so it should hold the focus from
    // the start.
    EXPECT_EQ(QApplication::focusWidget(), w->root.get()) << "keys work without a first click";
    // It opens at 800 x 900 and can be made larger, or lower down to room
    // for the controls and some picture; never narrower than the controls.
    EXPECT_EQ(w->root->size(), QSize(800, 900));
    EXPECT_EQ(w->root->minimumSize(), QSize(800, CONTROLS_HEIGHT + 200));
    EXPECT_EQ(w->root->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    EXPECT_FALSE(w->helpPanel->isVisible());
    key(Qt::Key_F1);
    ASSERT_TRUE(w->helpPanel->isVisible());
    for (const char* k : {"N", "1 \u2026 9", "click on the picture", "right click", "Backspace", "Alt+Left",
                          "Alt+Right", "Shift+Backspace", "G", "T", "S", "Shift+S", "supersampled", "M",
                          "zoom movie", "Ctrl+L", "Ctrl+C", "Ctrl+V", "Ctrl+O", "drop a PNG", "Esc", "F1", "?"})
        EXPECT_TRUE(w->helpPanel->text().contains(QString::fromUtf8(k))) << k;
    key(Qt::Key_Escape);
    EXPECT_FALSE(w->helpPanel->isVisible());
    key(Qt::Key_Question);
    EXPECT_TRUE(w->helpPanel->isVisible());
    QTest::mouseClick(w->helpPanel, Qt::LeftButton);
    EXPECT_FALSE(w->helpPanel->isVisible());

    EXPECT_TRUE(w->seedLabel->toolTip().contains("0.0001@0.0,0.0,9.0,9.0"));
    EXPECT_TRUE(w->seedLabel->toolTip().contains("Zoom depth: 0"));
    zoomTo(0);
    zoomTo(0);
    EXPECT_TRUE(w->seedLabel->toolTip().contains("0.0001@0.0,0.0,1.0,1.0"));
    // The depth counts how often the side was divided by three: from 9 to 3 to 1 is two.
    EXPECT_TRUE(w->seedLabel->toolTip().contains("Zoom depth: 2"));
    EXPECT_TRUE(w->seedLabel->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// Every command of the table is one action of the window holding the
// keys of its row; while long work runs only Esc takes input.
TEST_F(WindowTest, EveryCommandIsOneActionWithTheKeysOfItsRow) {
    // Equal counts together with a lookup of each command's id below leave no room for a missing
    // or an extra action.
    ASSERT_EQ(w->actions.size(), commands().size());
    for (const Command& c : commands()) {
        const QAction* action = w->actions.at(c.id);
        QStringList keys;
        // The portable form spells keys the same on each platform and in each language, so it can
        // be compared with the table's text.
        for (const QKeySequence& k : action->shortcuts()) keys << k.toString(QKeySequence::PortableText);
        QStringList expected;
        for (const std::string& k : c.keys) expected << QString::fromStdString(k);
        EXPECT_EQ(keys, expected) << c.name;
        EXPECT_TRUE(action->isEnabled()) << c.name;
    }
    EXPECT_EQ(w->newImageButton->toolTip().toStdString(), tooltipText(command(CommandId::NewImage)));

    // The flag is set by hand, so no work has to run, and `update_enabled` is called because
    // changing the flag alone does not touch the controls.
    w->busy = true;  // as long work sets it
    update_enabled(*w);
    // Cancel and Quit have to stay enabled: one stops the work and the other leaves the program.
    // All other actions go off.
    for (const auto& [id, action] : w->actions)
        EXPECT_EQ(action->isEnabled(), id == CommandId::Cancel || id == CommandId::Quit) << command(id).name;
    for (const auto& [id, control] : w->controls) EXPECT_FALSE(control->isEnabled()) << command(id).name;
    const std::string before = test_support::readFile(STATE_FILE);
    key(Qt::Key_N);
    key(Qt::Key_5);
    EXPECT_EQ(test_support::readFile(STATE_FILE), before);
    w->busy = false;
    update_enabled(*w);
    for (const auto& [id, control] : w->controls) EXPECT_TRUE(control->isEnabled()) << command(id).name;
    key(Qt::Key_5);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
}

// Quick clicks on the picture each zoom: a second click within the
// double-click interval is not swallowed.
TEST_F(WindowTest, EveryQuickClickZooms) {
    // Events are built by hand so that the exact sequence of a double click can be sent.
    // `sendEvent` handles each one before it returns, so an event on the stack is enough.
    const auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
        const QPointF at(400, 400);
        QMouseEvent event(type, at, w->image->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w->image, &event);
    };
    ZoomWindow want = image_util::FULL_WINDOW;
    // Each call moves `want` on by two centre cells and keeps it there, so it must be called once
    // for each pair of clicks.
    const auto zoomedTwiceMore = [&] {
        for (int i = 0; i < 2; ++i) want = image_util::make9Grid(want.first, want.second)[4];
        return want;
    };
    // Two quick clicks as a double click is delivered: the second press
    // replaced by the double click ...
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(getZoom(), zoomedTwiceMore());
    // ... or followed by it.
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    // Here the double click comes in addition to the second press. The pair must still zoom twice,
    // so the window may not count the press and the double click as separate clicks.
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(getZoom(), zoomedTwiceMore());
    for (int i = 0; i < 2; ++i) QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, QPoint(400, 400));
    EXPECT_EQ(getZoom(), zoomedTwiceMore());
    // Three pairs of clicks make six steps on from the start view, so no click was lost and none
    // counted twice.
    EXPECT_EQ(w->history.position(), 6u);
}

// Tab reaches the buttons, the check buttons and the size list, each with a
// visible focus; Space and Enter work them; digits zoom unless the size list
// has the focus.
TEST_F(WindowTest, KeyboardReachesEveryControl) {
    // Keys go to whichever widget has the focus, as they would from a real keyboard, and not to
    // the top window as with `key`.
    const auto press = [](int k) { QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k)); };
    std::set<QWidget*> reached;
    // Forty presses are far more than the nine controls looked for, which allows for other widgets
    // in the Tab order between them.
    for (int i = 0; i < 40; ++i) {
        press(Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    const std::vector<QWidget*> controls{w->newImageButton, w->saveButton, w->folderButton, w->sizeBox,
                                         w->sizeButton,     w->gridCheck,  w->thresholdCheck, w->zoomButtons[0],
                                         w->zoomButtons[8]};
    for (QWidget* control : controls) {
        EXPECT_TRUE(reached.count(control)) << control->metaObject()->className() << " not reached with Tab";
        // The reason is given as Tab because a style may draw the focus frame just for focus that
        // came from the keyboard. The control is then pictured with and without focus, and the two
        // pictures must differ.
        control->setFocus(Qt::TabFocusReason);
        const QImage focused = control->grab().toImage();
        w->root->setFocus();
        EXPECT_NE(control->grab().toImage(), focused) << control->metaObject()->className() << ": no visible focus";
    }

    w->gridCheck->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_FALSE(w->gridCheck->isChecked());
    w->thresholdCheck->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_TRUE(w->thresholdCheck->isChecked());
    w->zoomButtons[4]->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Enter);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));

    w->sizeBox->setFocus(Qt::TabFocusReason);
    const QString size = w->sizeBox->currentText();
    press(Qt::Key_1);
    press(Qt::Key_8);
    // The window is still the one B2 left behind, so the digits went to the list. With the focus
    // back on the top window, the same digit zooms again below.
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}})) << "a digit for the size list zoomed";
    EXPECT_NE(w->sizeBox->currentText(), size) << "the size list took no digit";

    w->root->setFocus();
    press(Qt::Key_1);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {4, 4}}));
}

// Ctrl+O's dialog opens in the output folder, where saved pictures are.
TEST_F(WindowTest, OpenStartsInTheOutputFolder) {
    EXPECT_EQ(openFolder(*w), "output_images");
    writeState("output_path", "/some/where/pictures");
    EXPECT_EQ(openFolder(*w), "/some/where/pictures");
    // A state file without an output path gives an empty folder name and not an exception, so the
    // dialog can still open.
    test_support::writeFile(STATE_FILE, "current_seed,1\n");
    EXPECT_EQ(openFolder(*w), "");
}

// ---- One view rule at every entry ----------------------------------------

// The same texts are accepted or refused by --view, --seed with --window,
// --from, Ctrl+L, Ctrl+V and Ctrl+O; what is accepted renders and reads
// back from the saved picture as the same view.
TEST_F(WindowTest, EveryEntryAcceptsAndRefusesTheSameViews) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // The window's numbers are row, column, row, column. The refused pair near the end of the
    // range is finite number by number, but 1.7e308 less -1.7e308 is beyond the largest double,
    // about 1.8e308. The accepted large one has spans of 0.7e308 and 0.5e308.
    const Case cases[] = {
        {"62.9@3,3,6,6", true},
        {" 62.9 @ 3 , 3 , 6 , 6 ", true},
        {"62.9@\t3,3,\t6,6", true},
        {"62.9", true},
        {"1e-300@0,0,9,9", true},
        {"62.9@1e308,-1e308,1.7e308,-0.5e308", true},
        {"-5", false},
        {"0@0,0,9,9", false},
        {"-0.0001@3,3,6,6", false},
        {"nan", false},
        {"inf@0,0,9,9", false},
        {"1e999", false},
        {"62.9@-1.7e308,-1.7e308,1.7e308,1.7e308", false},  // both spans overflow
        {"62.9@0,-1e308,9,1e308", false},                   // the columns' span overflows
        {"62.9@1,2,3", false},
        {"62.9@1,2,3,x", false},
        {"6 2.9@3,3,6,6", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::size_t at = c.text.find('@');
        const std::string seedPart = c.text.substr(0, at);
        // A text without "@" is a seed alone and stands for the full window. The option form needs
        // both parts, so the full window is spelled out for it.
        const std::string windowPart = at == std::string::npos ? "0,0,9,9" : c.text.substr(at + 1);
        const std::string out = "out-" + std::to_string(n) + ".png";
        const std::string saved = "saved-" + std::to_string(++n) + ".png";
        // The renderer exits with 2 for input it refuses, so a crash or a failed write, which end
        // differently, would not pass for a refusal.
        const int expected = c.accepted ? 0 : 2;

        // The command line.
        EXPECT_EQ(renderStatus("--view " + quoted(c.text) + " --size 4 -o " + out), expected) << "--view";
        EXPECT_EQ(renderStatus("--seed " + quoted(seedPart) + " --window " + quoted(windowPart) + " --size 4 -o x.png"),
                  expected) << "--seed --window";
        // One pixel is enough, as the view is read from the texts and not from the picture. The
        // same parts are stored singly and as "View", so they agree in being acceptable or not.
        const std::vector<std::uint8_t> pixel{1, 2, 3};
        ASSERT_TRUE(image_util::writePng(saved, 1, 1, pixel.data(),
                                         {{"Seed", seedPart}, {"Window", windowPart}, {"Size", "1"},
                                          {"Thresholded", "no"}, {"View", c.text}}));
        EXPECT_EQ(renderStatus("--from " + saved + " --size 4 -o y.png"), expected) << "--from";
        image_util::SeedView want{};
        if (c.accepted) {
            want = image_util::parseViewText(c.text);
            EXPECT_EQ(image_util::readSavedView(out), want);
            const image_util::View back = image_util::readView(out);
            EXPECT_EQ((image_util::SeedView{back.seed, back.window}), want);
            // Writing a view as text and reading it again must give exactly the same numbers, even
            // near the ends of the range.
            EXPECT_EQ(image_util::parseViewText(image_util::viewText(want)), want);
        } else {
            EXPECT_THROW(image_util::parseViewText(c.text), std::runtime_error);
        }

        // The window: Ctrl+L, Ctrl+V, Ctrl+O.
        const auto expectEntry = [&](const char* entry, const std::function<void()>& enter) {
            SCOPED_TRACE(entry);
            key(Qt::Key_Backspace);  // away from the view, so that showing it is a change
            const std::string before = test_support::readFile(STATE_FILE);
            const std::string err = stderrOf(enter);
            if (c.accepted) {
                EXPECT_EQ(err, "");
                expectShowing(want);
            } else {
                EXPECT_NE(err, "");
                EXPECT_TRUE(w->errorOverlay->isVisible());
                EXPECT_EQ(test_support::readFile(STATE_FILE), before);
            }
        };
        expectEntry("Ctrl+L", [&] {
            key(Qt::Key_L, Qt::ControlModifier);
            // The text is set at once instead of typed, because one case holds tabs, which as key
            // presses would move the focus away.
            w->goToInput->setText(QString::fromStdString(c.text));
            QTest::keyClick(w->goToInput, Qt::Key_Return);
            // A refused text leaves the input open. It is closed here so that the next way of
            // entering starts from the plain window.
            if (w->goToInput->isVisible()) key(Qt::Key_Escape);
        });
        expectEntry("Ctrl+V", [&] {
            QGuiApplication::clipboard()->setText(QString::fromStdString(c.text));
            key(Qt::Key_V, Qt::ControlModifier);
        });
        expectEntry("Ctrl+O", [&] {
            w->chooseFile = [&] { return QString::fromStdString(saved); };
            key(Qt::Key_O, Qt::ControlModifier);
        });
    }
}

// A hostile text is shown escaped and cut, followed by the reason.
TEST_F(WindowTest, HostileViewTextsAreShownEscapedWithTheReason) {
    // The length is passed so that the zero byte in the middle stays part of the text; built from
    // the literal alone, the string would end there and be a valid view.
    const std::string text = std::string("62.9@3,3,6,6\0garbage\n", 22);
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    const std::string err = stderrOf([&] { key(Qt::Key_V, Qt::ControlModifier); });
    EXPECT_NE(err.find("62.9@3,3,6,6\\0garbage\\n"), std::string::npos) << err;
    EXPECT_NE(err.find("has characters after the number"), std::string::npos) << err;
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    const QString shown = w->errorOverlay->text();
    EXPECT_TRUE(shown.contains("has characters after the number")) << shown.toStdString();

    const std::string longText = "62.9@" + std::string(5000, '1');
    QGuiApplication::clipboard()->setText(QString::fromStdString(longText));
    const std::string longErr = stderrOf([&] { key(Qt::Key_V, Qt::ControlModifier); });
    // The text has 5005 characters and the message fewer than 600, so the message must hold a
    // shortened form. The reason still has to be in it, because a cut that took the reason away
    // would leave nothing to act on.
    EXPECT_LT(longErr.size(), 600u) << longErr;
    EXPECT_NE(longErr.find("found 1 parts"), std::string::npos) << longErr;

    // Ctrl+L's input takes 32767 characters; a longer text is cut, and said
    // so rather than read as a shorter view.
    key(Qt::Key_L, Qt::ControlModifier);
    // The line edit keeps no more than its limit when the text is set, so what it holds is shorter
    // than what was given. The message has to be about the length and not about the numbers left
    // after the cut.
    w->goToInput->setText(QString::fromStdString("62.9@3,3,6," + std::string(40000, '6')));
    const std::string cutErr = stderrOf([&] { QTest::keyClick(w->goToInput, Qt::Key_Return); });
    EXPECT_NE(cutErr.find("holds at most 32767 characters"), std::string::npos) << cutErr;
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    EXPECT_TRUE(w->goToInput->isVisible());
}

int main(int argc, char** argv) {
    // Set before the application is created, as that is when Qt picks its platform. The tests then
    // need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt needs the application object before the first widget, and it has to outlast the tests,
    // which create and destroy a window each. This is why the file has a `main` of its own.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
