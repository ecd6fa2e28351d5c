// The window driven through its real widgets on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <string>

#include "actions.hpp"
#include "expr_tree.hpp"
#include "filters.hpp"
#include "long_work.hpp"
#include "number_text.hpp"
#include "render.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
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
    // The generator is local to the call, so no draws are carried from one expected picture to the
    // next.
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::renderPicture(seed, size, size, window, rng);
    // Each colour channel is cut on its own, so a pixel of (200, 127, 128) becomes (255, 0, 255)
    // and not plain black or white.
    if (thresholded)
        for (auto& v : p.rgb) v = v >= 128 ? 255 : 0;
    // The row length is given because Qt otherwise takes rows to be padded to 4 bytes: at size 50
    // a row here is 150 bytes, not 152. This image only borrows the memory of `p`, so the deep
    // copy below is what can outlive the function.
    QImage image(p.rgb.data(), size, size, size * 3, QImage::Format_RGB888);
    QImage out = image.copy();
    // The lines are one pixel wide and go on after thresholding. With integer division a size of
    // 800 puts them at 266 and 533.
    if (grid)
        for (int at : {size / 3, 2 * size / 3})
            for (int i = 0; i < size; ++i) {
                out.setPixel(at, i, qRgb(255, 255, 255));
                out.setPixel(i, at, qRgb(255, 255, 255));
            }
    return out;
}

// QImage equality also compares the pixel format, so pictures from a pixmap, a file and a render
// must be brought to one format before they can match.
QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// Each test gets a fresh object, with its own temporary directory as working directory, so the
// relative names of state file, scratch image and output folders never meet those of another test.
// The helpers read results back from the widgets and from those files.
class WindowTest : public ::testing::Test {
protected:
    // The member order matters: `cwd` needs the path from `dir`, and destruction runs backwards,
    // so the window goes first, then the working directory is given up, then the temporary one.
    test_support::TempDir dir;
    test_support::WorkingDir cwd{dir.path()};
    std::unique_ptr<Window> w;

    void SetUp() override {
        // Old values are put in place before start_up runs, so a test that finds the start values
        // knows they were written and not merely absent.
        test_support::writeFile(STATE_FILE, STALE_STATE);
        fs::create_directory("temp_images");
        fs::create_directory("output_images");
        fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / START_SCREEN, START_SCREEN);
        start_up();
        w = build_window();
        // A test that reaches the folder dialog without planning to fails with a message instead
        // of waiting for a user. Tests that do choose a folder put their own function here; an
        // empty string stands for a cancelled dialog.
        w->chooseFolder = [] {
            ADD_FAILURE() << "a folder dialog would have opened";
            return QString();
        };
        w->root->show();
        w->root->activateWindow();
        // Key events need an active window. The fatal check here makes Google Test skip the test
        // body if activation times out.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
    }

    // With no position given, QTest clicks the centre of the widget. Press and release are
    // delivered before the call returns, so the tests can check the result on the next line.
    void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }
    // Cells count from 0 to 8, row by row, and the index isn't checked: 0 is top left, 4 the
    // middle, 8 bottom right.
    void zoomTo(int cell) { click(w->zoomButtons[static_cast<std::size_t>(cell)]); }
    QImage shown() const { return rgb(w->image->pixmap().toImage()); }
    // The file is read anew at each call, so a picture taken before an action can be compared with
    // one taken after it. A file that can't be read gives a null image.
    QImage scratch() const { return rgb(QImage(SCRATCH_IMAGE)); }
    double seed() const { return image_util::parseFiniteDouble(readState("current_seed"), "seed"); }
    std::string labelSeed() const {
        const QString text = w->seedLabel->text();
        // A helper that returns a value can't use the ASSERT macros, so a wrong prefix is recorded
        // as a failure and the function goes on. The prefix is 14 characters long with its final
        // space, hence the 14 below.
        EXPECT_TRUE(text.startsWith("Current Seed: ")) << text.toStdString();
        return text.mid(14).toStdString();
    }
    // Runs `f` and returns what it wrote to standard error.
    std::string stderrOf(const std::function<void()>& f) {
        // Google Test allows one capture of standard error at a time, so calls must not be nested,
        // and `f` must not throw, or the capture would stay open.
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    // The shown picture is exactly the scratch image, and the scratch image
    // is the render of the stored seed over the stored window with the
    // filters the check buttons ask for.
    void expectViewMatchesState() {
        // Seed, window and filters are read back from the state file and the check buttons, so the
        // helper fits whatever view a test has reached.
        const QImage want = expectedPicture(seed(), getZoom(), resolution, w->thresholdCheck->isChecked(),
                                            w->gridCheck->isChecked());
        // Two null images compare equal, so this check alone would pass with nothing shown and no
        // file. The comparison with a fresh render rules that out.
        EXPECT_EQ(shown(), scratch());
        EXPECT_EQ(scratch(), want);
    }
};

}  // namespace

TEST_F(WindowTest, StartUpWritesTheStartValues) {
    EXPECT_EQ(readState("output_path"), "output_images");
    EXPECT_EQ(readState("current_seed"), "0.0001");
    EXPECT_EQ(readState("output_resolution"), "1080");
    // This is the one value taken over from the old state file; the 7 was there before start-up.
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
        // At most one of these casts succeeds for a given control; the check boxes count as
        // buttons, since QCheckBox derives from QAbstractButton.
        if (auto* b = qobject_cast<QAbstractButton*>(c.control)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(c.control)) text = l->text();
        if (auto* box = qobject_cast<QComboBox*>(c.control)) text = box->currentText();
        EXPECT_EQ(text, c.text);
        // The drop-down is compared with its own font family, so Arial is asked only of the other
        // controls.
        EXPECT_EQ(c.control->font().family(), c.control == w->sizeBox ? c.control->font().family() : "Arial");
    }
    EXPECT_TRUE(w->gridCheck->isChecked());
    EXPECT_FALSE(w->thresholdCheck->isChecked());
    QStringList options;
    for (int i = 0; i < w->sizeBox->count(); ++i) options << w->sizeBox->itemText(i);
    EXPECT_EQ(options, QStringList({"10", "50", "100", "400", "800", "1080", "1920", "2560"}));

    // The zoom buttons: A1 ... C3 in a 3 x 3 block centred below the picture.
    const char* names[] = {"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2", "C3"};
    // Positions are mapped to the root window, so the checks hold whether or not the buttons sit
    // inside another widget.
    const QPoint a1 = w->zoomButtons[0]->mapTo(w->root.get(), QPoint(0, 0));
    const QPoint c3 = w->zoomButtons[8]->mapTo(w->root.get(), QPoint(w->zoomButtons[8]->width(), 0));
    // `c3` is the right edge of the last column. Left and right edge add up to the window width
    // exactly when the block is centred: 300 and 500 would give 800, for example.
    EXPECT_EQ(a1.x() + c3.x(), 800) << "not centred";
    EXPECT_GE(a1.y(), 800);
    for (int i = 0; i < 9; ++i) {
        QPushButton* b = w->zoomButtons[static_cast<std::size_t>(i)];
        EXPECT_EQ(b->text(), names[i]);
        const QPoint at = b->mapTo(w->root.get(), QPoint(0, 0));
        // The column is i % 3 and the row i / 3, so B3, with i = 5, stands in column 2 of row 1.
        // The buttons must touch, as any gap would shift these positions.
        EXPECT_EQ(at.x(), a1.x() + (i % 3) * b->width()) << names[i];
        EXPECT_EQ(at.y(), a1.y() + (i / 3) * b->height()) << names[i];
        EXPECT_LE(at.y() + b->height(), 900);
    }
    // The start screen fills the picture area.
    EXPECT_EQ(w->image->geometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(shown(), rgb(QImage(START_SCREEN)));
}

TEST_F(WindowTest, NewImageShowsAnAcceptedSeed) {
    click(w->newImageButton);
    const std::string text = labelSeed();
    EXPECT_EQ(text, readState("current_seed"));
    const double s = seed();
    EXPECT_GE(s, 1.0);
    EXPECT_LE(s, 99.9999);
    // Rounding to four decimals must leave the text as it is, which shows the seed has no more
    // than four: 31.2284 stays 31.2284, while a fifth decimal would be lost and the texts would
    // differ.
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
    ASSERT_TRUE(image_util::generative_img(39.7182, "flat.png", 800, 800, {0, 0}, {9, 9}));
    // 5000 bytes is the largest size check_size turns down, so this confirms that 39.7182 really
    // is a seed New Image has to pass over.
    EXPECT_LE(fs::file_size("flat.png"), 5000u);
    click(w->zoomButtons[4]);  // renders 62.9 again: the draws depend on it alone
    click(w->newImageButton);
    EXPECT_EQ(labelSeed(), "31.2284");
    EXPECT_EQ(readState("current_seed"), "31.2284");
}

TEST_F(WindowTest, NewImageReturnsToTheFullWindowWithFilters) {
    zoomTo(0);
    zoomTo(8);
    // Without this check the test could pass on zooms that did nothing. Cell 0 and then cell 8
    // lead to the window from {2, 2} to {3, 3}.
    EXPECT_NE(getZoom(), image_util::FULL_WINDOW);
    click(w->thresholdCheck);
    click(w->newImageButton);
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    expectViewMatchesState();
}

TEST_F(WindowTest, CheckSizeBoundary) {
    // The content is no picture at all: only the length of the file decides. 5000 bytes is still
    // too small, 5001 is enough, and a missing file is an error and not a "too small".
    test_support::writeFile(SCRATCH_IMAGE, std::string(5000, 'x'));
    EXPECT_FALSE(check_size());
    test_support::writeFile(SCRATCH_IMAGE, std::string(5001, 'x'));
    EXPECT_TRUE(check_size());
    fs::remove(SCRATCH_IMAGE);
    EXPECT_THROW(check_size(), std::runtime_error);
}

TEST_F(WindowTest, FlatPicturesArePassedOver) {
    // After a render of 1.0014 the generator draws 2.0317, a tree of colours
    // only, then 9.5584.
    image_util::Mt19937 rng;
    // A tree without XVar and YVar has nothing that depends on the position, so its picture is one
    // flat colour. These are fatal checks because the rest of the test means nothing if seed
    // 2.0317 isn't flat.
    for (const auto& node : image_util::growTree(2.0317, rng))
        ASSERT_TRUE(node.op != image_util::Op::XVar && node.op != image_util::Op::YVar);
    ASSERT_TRUE(image_util::generative_img(2.0317, "flat.png", 800, 800, {0, 0}, {9, 9}));
    ASSERT_LE(fs::file_size("flat.png"), 5000u);

    // The seed goes straight into the state file, and the click below renders it. That render
    // fixes which seeds New Image draws next.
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
    fs::remove(SCRATCH_IMAGE);
    fs::create_directory(SCRATCH_IMAGE);  // nothing can be written there
    // New Image goes on to another seed when a picture is passed over. A write that fails must end
    // the attempt instead, or it would repeat without end, and label and picture must stay as they
    // were.
    const std::string err = stderrOf([&] { click(w->newImageButton); });
    EXPECT_NE(err.find(SCRATCH_IMAGE), std::string::npos) << err;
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
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    EXPECT_EQ(seed(), 0.0001);
    expectViewMatchesState();
    EXPECT_EQ(labelSeed(), "0.0001");
}

TEST_F(WindowTest, ZoomChains) {
    zoomTo(0);
    zoomTo(0);
    // Each zoom takes a ninth of the current window, so the side shrinks from 9 to 3 and then to
    // 1.
    EXPECT_EQ(getZoom(), (ZoomWindow{{0, 0}, {1, 1}}));
    zoomTo(8);
    zoomTo(5);
    // Thirds of 1 have no exact binary form, so the expected window comes from make9Grid and not
    // from typed decimals; the comparison is exact.
    const ZoomWindow third = image_util::make9Grid({0, 0}, {1, 1})[8];
    EXPECT_EQ(getZoom(), image_util::make9Grid(third.first, third.second)[5]);
    expectViewMatchesState();  // the grid stays on the zoomed picture
}

TEST_F(WindowTest, CheckButtonsRedrawTheSameView) {
    click(w->newImageButton);
    // New Image draws its seed from entropy, and some seeds give pictures of
    // pure colours that thresholding leaves as they are: 62.9 does not.
    writeState("current_seed", "62.9");
    zoomTo(2);
    const ZoomWindow window = getZoom();
    const std::string seedText = readState("current_seed");
    const QImage colour = shown();

    click(w->thresholdCheck);
    EXPECT_TRUE(w->thresholdCheck->isChecked());
    expectViewMatchesState();
    // This shows that thresholding changed the picture, so the return to `colour` further down
    // proves something.
    EXPECT_NE(shown(), colour);

    click(w->thresholdCheck);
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
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
    EXPECT_EQ(shown(), picture);
    fs::remove(SCRATCH_IMAGE);
    zoomTo(0);
    // The same cell is asked for again, now with a writable scratch image. Had the failed zoom
    // been kept, this one would end in a window a third as wide.
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {4, 4}}));
}

TEST_F(WindowTest, CellOutOfRangeIsAnError) {
    // Valid cells are 0 to 8, so 9 is the first one past the end. Called directly, zoom_image
    // throws; run through run_action, the same error ends up as text on standard error.
    writeState("zoom_choice", "9");
    EXPECT_THROW(zoom_image(*w), std::runtime_error);
    const std::string reported =
        stderrOf([&] { run_action(*w, "Zoom", [&] { zoom_image(*w); }); });
    EXPECT_NE(reported.find("zoom_choice"), std::string::npos) << reported;
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
}

// ---- Saving -------------------------------------------------------------

TEST_F(WindowTest, SaveWritesTheViewAtTheConfirmedSize) {
    writeState("current_seed", "12.5");
    w->sizeBox->setCurrentText("50");
    click(w->sizeButton);
    EXPECT_EQ(readState("output_resolution"), "50");
    // The size counts only once the button is clicked, so the save below must still use 50.
    w->sizeBox->setCurrentText("2560");  // shown but not confirmed
    zoomTo(4);
    const std::string stateBefore = test_support::readFile(STATE_FILE);
    const QImage scratchBefore = scratch();
    click(w->saveButton);
    const QImage saved(QString("output_images/12.5.png"));
    ASSERT_FALSE(saved.isNull());
    // The grid check button is on at this point, yet the file must have no lines. Its pixels must
    // equal a render made at 50, not the shown picture scaled down.
    EXPECT_EQ(rgb(saved), expectedPicture(12.5, {{3, 3}, {6, 6}}, 50, false, false))
        << "the saved picture is the view without grid lines";
    // Saving must not disturb the view: state file, scratch image and shown picture are all as
    // before.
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
    EXPECT_EQ(rgb(again), expectedPicture(12.5, {{3, 3}, {4, 4}}, 100, true, false));
    EXPECT_EQ(fs::directory_iterator("output_images")->path().filename(), "12.5.png");
    // The file remembers the view it shows.
    const image_util::View view = image_util::readView("output_images/12.5.png");
    EXPECT_EQ(view, (image_util::View{12.5, {{3, 3}, {4, 4}}, 100, true}));
}

TEST_F(WindowTest, FolderChoiceAndItsLabel) {
    // 35 characters is the longest name shown whole. The longer one starts with a different
    // letter, so the label shows that it is the front that gets cut.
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
    click(w->folderButton);
    EXPECT_EQ(readState("output_path"), thirtySix);
    EXPECT_EQ(w->folderLabel->text().toStdString(), "Folder: ..." + std::string(35, 'h'));

    writeState("output_resolution", "10");
    click(w->saveButton);
    EXPECT_TRUE(fs::exists(thirtySix + "/0.0001.png"));
    EXPECT_FALSE(fs::exists("output_images/0.0001.png"));
}

TEST_F(WindowTest, SavingIntoAMissingFolderIsReported) {
    writeState("output_resolution", "10");
    writeState("output_path", "gone");
    const std::string err = stderrOf([&] { click(w->saveButton); });
    EXPECT_NE(err.find("gone/0.0001.png"), std::string::npos) << err;
    // The missing folder must be reported, not created.
    EXPECT_FALSE(fs::exists("gone"));
    EXPECT_TRUE(w->errorOverlay->isVisible());
    writeState("output_path", "output_images");
    click(w->saveButton);
    EXPECT_TRUE(fs::exists("output_images/0.0001.png"));
    // The message goes away with the next action that succeeds.
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

TEST_F(WindowTest, EscCancelsALongSaveAndLeavesTheEarlierPicture) {
    writeState("output_resolution", "10");
    click(w->saveButton);
    const std::string earlier = test_support::readFile("output_images/0.0001.png");
    ASSERT_FALSE(earlier.empty());
    // A size that takes many seconds to render: set in the state file, as
    // the drop-down offers nothing this large.
    writeState("output_resolution", "12000");
    const std::string stateBefore = test_support::readFile(STATE_FILE);
    const QImage picture = shown();

    // The start values are the ones that fail the checks, so the test can't pass if the timers
    // never fire.
    bool barEarly = true, barLater = false, controlsOff = false;
    // The click on Save doesn't return until the save has ended, so everything done meanwhile is
    // queued on timers beforehand. They fire only because the save lets Qt handle events. 100 ms
    // lies before the 0.3 s at which progress appears, 700 ms after it.
    QTimer::singleShot(100, [&] { barEarly = w->progressBar->isVisible(); });
    QTimer::singleShot(700, [&] {
        barLater = w->progressBar->isVisible();
        controlsOff = !w->newImageButton->isEnabled() && !w->gridCheck->isEnabled() && !w->zoomButtons[4]->isEnabled();
        // Actions started meanwhile are refused: keys, a click on the
        // picture, a check button.
        QTest::keyClick(w->root.get(), Qt::Key_N);
        QTest::keyClick(w->root.get(), Qt::Key_5);
        QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        click(w->gridCheck);
        // Escape comes last, so that the other inputs arrive while the save is still running.
        QTest::keyClick(w->root.get(), Qt::Key_Escape);
    });
    const std::string err = stderrOf([&] { click(w->saveButton); });

    EXPECT_FALSE(barEarly) << "progress shown before the work had run 0.3 s";
    EXPECT_TRUE(barLater) << "no progress shown while saving";
    EXPECT_TRUE(controlsOff);
    // Cancelling isn't an error: nothing goes to standard error, and the notice appears in the
    // info overlay.
    EXPECT_EQ(err, "");
    EXPECT_EQ(test_support::readFile("output_images/0.0001.png"), earlier);
    EXPECT_EQ(std::distance(fs::directory_iterator("output_images"), fs::directory_iterator()), 1)
        << "the cancelled save left a file";
    EXPECT_EQ(test_support::readFile(STATE_FILE), stateBefore);
    // None of the refused actions may leave a step for Back to return to.
    EXPECT_EQ(w->history.size(), 1u);
    EXPECT_TRUE(w->gridCheck->isChecked());
    EXPECT_EQ(shown(), picture);
    EXPECT_FALSE(w->progressBar->isVisible());
    EXPECT_FALSE(w->errorOverlay->isVisible());
    ASSERT_TRUE(w->infoOverlay->isVisible());
    EXPECT_EQ(w->infoOverlay->text(), "Save Image cancelled; nothing was written");
    EXPECT_TRUE(w->newImageButton->isEnabled());

    // The window works again at once.
    zoomTo(4);
    EXPECT_EQ(getZoom(), (ZoomWindow{{3, 3}, {6, 6}}));
}

TEST_F(WindowTest, LongWorkReportsItsErrors) {
    bool ran = false;
    const std::string err = stderrOf([&] {
        run_long_action(*w, "Export", [&](const image_util::Progress& progress) {
            // Nobody has cancelled, so the progress callback is expected to return true.
            ran = progress(1, 2);
            throw std::runtime_error("out.mp4: cannot write (No space left on device)");
        });
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(err, "Quorvane: Export failed: out.mp4: cannot write (No space left on device)\n");
    EXPECT_TRUE(w->errorOverlay->isVisible());
    // An exception must also end the busy state, or the controls would stay disabled.
    EXPECT_FALSE(busy(*w));
    EXPECT_TRUE(w->saveButton->isEnabled());
}

// ---- Pointer, keys and Back ---------------------------------------------

TEST_F(WindowTest, ClickOnThePictureZoomsIntoThatNinth) {
    struct Case {
        QPoint at;
        int cell;
    };
    // The picture is 800 pixels wide, so its thirds meet near 267 and 533. {700, 100} is column 2
    // of row 0, cell 2; {5, 790} is column 0 of row 2, cell 6. {799, 799} is the last pixel and
    // must still fall in cell 8.
    const Case cases[] = {{{10, 10}, 0}, {{700, 100}, 2}, {{400, 400}, 4}, {{5, 790}, 6}, {{799, 799}, 8}};
    for (const Case& c : cases) {
        // Each click has to start from the full window, or the zooms would add up and the expected
        // ninths would be wrong.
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
    // The right button does the same as Backspace, wherever it is clicked. This point lies in cell
    // 0, so a click wrongly taken as a zoom would show up in the window.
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
    // One step back restores the window and the seed together.
    EXPECT_EQ(getZoom(), (ZoomWindow{{6, 6}, {9, 9}}));
    EXPECT_EQ(seed(), 0.0001);
    EXPECT_EQ(labelSeed(), "0.0001");
    expectViewMatchesState();
}

TEST_F(WindowTest, KeysDoWhatTheirControlsDo) {
    QTest::keyClick(w->root.get(), Qt::Key_3);
    // Key 3 means cell 2, top right. The first number of each pair runs down the picture and the
    // second across it, so the window covers rows 0 to 3 and columns 6 to 9.
    EXPECT_EQ(getZoom(), (ZoomWindow{{0, 6}, {3, 9}}));
    QTest::keyClick(w->root.get(), Qt::Key_9);
    EXPECT_EQ(readState("zoom_choice"), "8");
    QTest::keyClick(w->root.get(), Qt::Key_T);
    EXPECT_TRUE(w->thresholdCheck->isChecked());
    QTest::keyClick(w->root.get(), Qt::Key_G);
    EXPECT_FALSE(w->gridCheck->isChecked());
    expectViewMatchesState();
    writeState("output_resolution", "10");
    QTest::keyClick(w->root.get(), Qt::Key_S);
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
    writeState("current_seed", "abc");
    const std::string err = stderrOf([&] { zoomTo(4); });
    EXPECT_NE(err.find("current_seed"), std::string::npos) << err;
    ASSERT_TRUE(w->errorOverlay->isVisible());
    EXPECT_TRUE(w->errorOverlay->text().contains("current_seed"));
    const QRect overlay(w->errorOverlay->mapTo(w->root.get(), QPoint(0, 0)), w->errorOverlay->size());
    // QRect::bottom() is top + height - 1, so 799 is the last pixel row of the picture.
    EXPECT_EQ(overlay.bottom(), 799);
    // Only visible direct children of the root that start below the picture are compared, since
    // geometry() is relative to the parent and can be set against `overlay` only for them.
    for (QWidget* control : w->root->findChildren<QWidget*>())
        if (control != w->errorOverlay && control->parentWidget() == w->root.get() && control->isVisible() &&
            control->y() >= 800) {
            EXPECT_FALSE(overlay.intersects(control->geometry())) << control->metaObject()->className();
        }
    writeState("current_seed", "0.0001");
    zoomTo(4);
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the QApplication is built, so the variable must be set
    // before that. The application object then lives until all tests have run, as widgets can't
    // exist without it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
