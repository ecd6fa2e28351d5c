// The candidate sheet, the kept library, the contact sheet export and the
// history across restarts, driven through the real window on Qt's
// offscreen platform: keys and clicks on the actual widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "actions.hpp"
#include "export_window.hpp"
#include "expr_tree.hpp"
#include "hang_guard.hpp"
#include "history_file.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "new_seeds.hpp"
#include "number_text.hpp"
#include "png_size.hpp"
#include "png_reader.hpp"
#include "filters.hpp"
#include "finish_long_work.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "engine.hpp"
#include "render.hpp"
#include "sheet_widget.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "view_list.hpp"
#include "view_texts.hpp"
#include "window.hpp"

using namespace quorvane;
using image_util::SeedView;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::writeFile;

namespace {

const std::string STATE = "output_path,x\ncurrent_seed,1.0\noutput_resolution,10\nzoom_choice,7\n"
                          "zoomX1,1\nzoomX2,2\nzoomY1,3\nzoomY2,4\n";

// New Image as it is defined: draw, render at 800, judge the encoded size,
// draw again while plain.
double pressNewImage(image_util::Mt19937& rng) {
    for (;;) {
        const double seed = image_util::drawNewSeed(rng);
        const image_util::Picture p = image_util::engineRender(seed, 800, 800, image_util::FULL_WINDOW, rng);
        if (image_util::encodedSizeExceeds(p, 5000)) return seed;
    }
}

QImage expectedPicture(const SeedView& v, int size, bool thresholded, bool grid) {
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(v.seed, size, size, v.window, rng);
    if (thresholded) image_util::thresholdPixels(p);
    QImage out = QImage(p.rgb.data(), size, size, size * 3, QImage::Format_RGB888).copy();
    return grid ? test_support::withGrid(out) : out;
}

class LibraryWindow : public test_support::WindowInFolder {
protected:
    void SetUp() override { start(STATE); }
    // Starts the program's window as main does (a restart after close()).
    void open() { test_support::openWindow(w); }
    // Ends the run as closing the window does: the history is saved.
    void close() {
        save_history_if_changed(*w);
        w.reset();
    }
    // Waits until the timer has saved a history of `steps` steps, without
    // closing; then closes the window and starts it again on the start
    // state file.
    void restartOnceSaved(std::size_t steps) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fs::exists(HISTORY_FILE) && loadHistory(HISTORY_FILE).history.steps.size() == steps; },
            5000))
            << "the history was not saved";
        close();
        writeFile(STATE_FILE, STATE);
        open();
    }
    // A key, and whatever long work it started run to its end.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w->root.get(), static_cast<Qt::Key>(k), modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !busy(*w); }, 60000)) << "the long work never ended";
    }
    // Ctrl+V of the view text `text`.
    void paste(const char* text) {
        QGuiApplication::clipboard()->setText(text);
        key(Qt::Key_V, Qt::ControlModifier);
    }
    // Keeps the view `kept`, then shows `onScreen`, and returns the view on
    // screen: the start of a crossing.
    SeedView keepThenShow(const char* kept, const char* onScreen) {
        paste(kept);
        key(Qt::Key_K);
        paste(onScreen);
        return w->explorer.currentView();
    }
    SheetWidget* sheet() const { return w->library->sheet; }
    SeedView view() const { return {readNumber("current_seed"), getZoom()}; }
    QImage shown() const { return w->image->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }
    std::string info() const { return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : ""; }
    QString caption(int cell) {
        // Moved within the cell first: a pointer left at its centre by an
        // earlier step would otherwise send no move.
        QTest::mouseMove(sheet(), SheetWidget::cellCentre(cell) + QPoint(1, 1));
        QTest::mouseMove(sheet(), SheetWidget::cellCentre(cell));
        return sheet()->captionLabel()->isVisible() ? sheet()->captionLabel()->text() : "<hidden>";
    }
    void expectShowing(const SeedView& v) {
        EXPECT_EQ(view(), v) << image_util::viewText(view()) << " != " << image_util::viewText(v);
        EXPECT_EQ(w->seedLabel->text().toStdString(), "Current Seed: " + image_util::NumberText(v.seed));
        EXPECT_TRUE(shown() == expectedPicture(v, 800, w->thresholdCheck->isChecked(), w->gridCheck->isChecked()));
    }
};

}  // namespace

// V shows the 16 seeds that 16 New Image presses would show, hovering shows
// a cell's seed, a click shows its whole picture as New Image would, as a
// history step; the generator is where 16 presses leave it.
TEST_F(LibraryWindow, CandidateSheetShowsTheNextNewImageSeedsAndAClickShowsOne) {
    image_util::Mt19937 presses = image_util::sharedGenerator();
    std::vector<double> expected;
    for (int k = 0; k < 32; ++k) expected.push_back(pressNewImage(presses));

    key(Qt::Key_V);
    ASSERT_TRUE(sheet_open(*w));
    ASSERT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->filledCells(), 16);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(caption(k).toStdString(), "Seed " + image_util::NumberText(expected[static_cast<std::size_t>(k)]));
    // Page Down draws the next sixteen; Page Up shows the first again.
    key(Qt::Key_PageDown);
    EXPECT_EQ(caption(0).toStdString(), "Seed " + image_util::NumberText(expected[16]));
    EXPECT_EQ(caption(15).toStdString(), "Seed " + image_util::NumberText(expected[31]));
    key(Qt::Key_PageUp);
    EXPECT_EQ(caption(3).toStdString(), "Seed " + image_util::NumberText(expected[3]));
    // Esc closes; the next New Image shows the 33rd seed.
    key(Qt::Key_Escape);
    EXPECT_FALSE(sheet()->isVisible());
    key(Qt::Key_N);
    EXPECT_EQ(view().seed, pressNewImage(presses));

    // Clicking cell 6 of a new sheet shows its seed as New Image would.
    image_util::Mt19937 next = image_util::sharedGenerator();
    std::vector<double> page;
    for (int k = 0; k < 16; ++k) page.push_back(pressNewImage(next));
    key(Qt::Key_V);
    const SeedView before = view();
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(5));
    EXPECT_FALSE(sheet_open(*w));
    EXPECT_FALSE(sheet()->isVisible());
    expectShowing({page[5], image_util::FULL_WINDOW});
    // A history step: Back returns to the view before.
    key(Qt::Key_Backspace);
    expectShowing(before);
    // A key in reading order chooses too: B is the twelfth cell.
    key(Qt::Key_V);
    const QString twelfth = caption(11);
    key(Qt::Key_B);
    EXPECT_EQ("Seed " + image_util::NumberText(view().seed), twelfth.toStdString());
    EXPECT_FALSE(sheet_open(*w));
    // A, also the smooth preview's key, chooses the eleventh cell while the
    // sheet is open and leaves the preview as it was; closed, it toggles it.
    key(Qt::Key_V);
    const QString eleventh = caption(10);
    const bool smoothBefore = w->live->smooth();
    key(Qt::Key_A);
    EXPECT_EQ("Seed " + image_util::NumberText(view().seed), eleventh.toStdString());
    EXPECT_FALSE(sheet_open(*w));
    EXPECT_EQ(w->live->smooth(), smoothBefore);
    key(Qt::Key_A);
    EXPECT_NE(w->live->smooth(), smoothBefore);
    key(Qt::Key_A);
    EXPECT_EQ(w->live->smooth(), smoothBefore);
    // A button pressed with the sheet open closes it and does its work.
    key(Qt::Key_V);
    ASSERT_TRUE(sheet()->isVisible());
    const SeedView chosen = view();
    QTest::mouseClick(w->newImageButton, Qt::LeftButton);
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_NE(view(), chosen);
    expectShowing(view());
}

// With thresholding on the cells are thresholded; the sharper filter (off
// by default) passes over pictures mostly of one colour.
TEST_F(LibraryWindow, ThresholdedAndSharperSheets) {
    QTest::mouseClick(w->thresholdCheck, Qt::LeftButton);
    ASSERT_TRUE(w->thresholdCheck->isChecked());
    image_util::Mt19937 copy = image_util::sharedGenerator();
    const std::vector<image_util::SheetCell> cells = image_util::drawSheet(copy, 16, {true, false});
    key(Qt::Key_V);
    ASSERT_EQ(sheet()->filledCells(), 16);
    QImage drawn = sheet()->grab(QRect(SheetWidget::cellCentre(0) - QPoint(100, 100), QSize(200, 200)))
                       .toImage()
                       .convertToFormat(QImage::Format_RGB888);
    // The key's corner and the grid line are painted over the cell; the rest
    // is the thresholded picture.
    const QImage want(cells[0].picture.rgb.data(), 200, 200, 600, QImage::Format_RGB888);
    EXPECT_EQ(drawn.copy(30, 30, 160, 160), want.copy(30, 30, 160, 160));
    key(Qt::Key_Escape);

    key(Qt::Key_V, Qt::ShiftModifier);
    EXPECT_NE(info().find("sharper"), std::string::npos) << info();
    image_util::Mt19937 sharp = image_util::sharedGenerator();
    const std::vector<image_util::SheetCell> sharper = image_util::drawSheet(sharp, 16, {true, true});
    key(Qt::Key_V);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(caption(k).toStdString(),
                  "Seed " + image_util::NumberText(sharper[static_cast<std::size_t>(k)].seed));
}

// K keeps the view; Shift+K shows the kept views newest first; hovering
// and Delete remove one with its thumbnail; a click goes to one.
TEST_F(LibraryWindow, KeepShowDeleteAndGoThere) {
    key(Qt::Key_N);
    const SeedView first = view();
    key(Qt::Key_K);
    EXPECT_NE(info().find("Kept " + image_util::viewText(first)), std::string::npos) << info();
    key(Qt::Key_5);  // zoom into the centre
    const SeedView second = view();
    key(Qt::Key_K);
    key(Qt::Key_K);
    EXPECT_NE(info().find("Already kept"), std::string::npos) << info();
    key(Qt::Key_N);
    const SeedView third = view();
    key(Qt::Key_K);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{first, second, third}));
    for (const SeedView& v : {first, second, third})
        EXPECT_TRUE(fs::exists("kept/" + image_util::viewText(v) + ".png"));

    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->filledCells(), 3);
    EXPECT_EQ(caption(0).toStdString(), image_util::viewText(third));
    EXPECT_EQ(caption(1).toStdString(), image_util::viewText(second));
    EXPECT_EQ(caption(2).toStdString(), image_util::viewText(first));
    // Delete removes the one under the pointer.
    QTest::mouseMove(sheet(), SheetWidget::cellCentre(1));
    key(Qt::Key_Delete);
    EXPECT_EQ(sheet()->filledCells(), 2);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{first, third}));
    EXPECT_FALSE(fs::exists("kept/" + image_util::viewText(second) + ".png"));
    // A click on the oldest goes there.
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(1));
    EXPECT_FALSE(sheet()->isVisible());
    expectShowing(first);

    // Ctrl+Shift+E: the contact sheet of the kept views in the output folder.
    key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    const std::string sheetFile = "output_images/kept-contact-sheet.png";
    ASSERT_TRUE(fs::exists(sheetFile)) << info();
    std::string views;
    for (const image_util::PngText& t : image_util::readPngTexts(sheetFile))
        if (t.key == "Views") views = t.text;
    EXPECT_EQ(views, image_util::viewText(first) + "\n" + image_util::viewText(third) + "\n");
}

// K keeps the bred view on screen, genome and all, after a zoom; its
// thumbnail is the bred tree's picture, and going there shows it again.
TEST_F(LibraryWindow, KKeepsABredViewWithItsGenome) {
    paste("62.9~3~11@3,3,6,6");
    key(Qt::Key_5);
    const SeedView bred{62.9, {{4, 4}, {5, 5}}, "62.9~3~11"};
    key(Qt::Key_K);
    EXPECT_NE(info().find("Kept " + image_util::viewText(bred)), std::string::npos) << info();
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), std::vector<SeedView>{bred});
    EXPECT_EQ(image_util::readSavedView("kept/" + image_util::viewText(bred) + ".png"), bred);
    key(Qt::Key_N);
    key(Qt::Key_K, Qt::ShiftModifier);
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(0));
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(bred, 800, 800, rng);
    if (w->gridCheck->isChecked()) drawLineGridInMemory(p);
    EXPECT_TRUE(shown() == QImage(p.rgb.data(), 800, 800, 800 * 3, QImage::Format_RGB888));
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), image_util::viewText(bred));
    key(Qt::Key_K);
    EXPECT_NE(info().find("Already kept: " + image_util::viewText(bred)), std::string::npos) << info();
}

// The history is saved within a second of a change, and after a restart
// the start screen is shown with the last run's views behind it; the kept
// library is read again.
TEST_F(LibraryWindow, HistoryAndLibrarySurviveARestart) {
    key(Qt::Key_N);
    const SeedView a = view();
    key(Qt::Key_1);
    const SeedView b = view();
    key(Qt::Key_K);
    key(Qt::Key_N);
    const SeedView c = view();
    // Saved by the timer, without closing.
    ASSERT_NO_FATAL_FAILURE(restartOnceSaved(4));
    EXPECT_EQ(readState("current_seed"), "0.0001");
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW);
    EXPECT_EQ(w->seedLabel->text(), "Current Seed: 0.0001");
    EXPECT_TRUE(shown() == QImage(START_SCREEN).convertToFormat(QImage::Format_RGB888));
    for (const SeedView& v : {c, b, a}) {
        key(Qt::Key_Backspace);
        expectShowing(v);
    }
    key(Qt::Key_K, Qt::ShiftModifier);
    EXPECT_EQ(caption(0).toStdString(), image_util::viewText(b));
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(0));
    expectShowing(b);
}

namespace {

// A bred view's picture at `size`, as the engine renders it.
QImage bredPicture(const SeedView& v, int size) {
    image_util::Mt19937 rng;
    const image_util::Picture p = image_util::engineRender(v, size, size, rng);
    return QImage(p.rgb.data(), size, size, size * 3, QImage::Format_RGB888).copy();
}

QImage cellPicture(SheetWidget* sheet, int index) {
    return sheet->cellImage(index).convertToFormat(QImage::Format_RGB888);
}

}  // namespace

// Bred views, genome and all, are in the history and the kept library after
// a restart: Back walks the lineage shown before (each picture the bred
// tree's), and the kept sheet's bred view shows its picture again.
TEST_F(LibraryWindow, BredViewsInTheHistoryAndLibrarySurviveARestart) {
    paste("62.9~3~11@3,3,6,6");
    const SeedView pasted = w->explorer.currentView();
    ASSERT_EQ(pasted, (SeedView{62.9, {{3, 3}, {6, 6}}, "62.9~3~11"}));
    key(Qt::Key_B);
    key(Qt::Key_4);  // the fourth child
    const SeedView child = w->explorer.currentView();
    ASSERT_EQ(child.genome, "62.9~3~11~4");
    key(Qt::Key_5);  // zoomed into its centre
    const SeedView zoomed = w->explorer.currentView();
    ASSERT_EQ(zoomed.genome, "62.9~3~11~4");
    ASSERT_NE(zoomed.window, child.window);
    key(Qt::Key_K);
    const std::vector<SeedView> lineage{pasted, child, zoomed};
    ASSERT_NO_FATAL_FAILURE(restartOnceSaved(4));
    for (auto v = lineage.rbegin(); v != lineage.rend(); ++v) {
        SCOPED_TRACE(image_util::viewText(*v));
        key(Qt::Key_Backspace);
        EXPECT_EQ(w->explorer.currentView(), *v);
        image_util::Mt19937 rng;
        image_util::Picture p = image_util::engineRender(*v, 800, 800, rng);
        if (w->gridCheck->isChecked()) drawLineGridInMemory(p);
        EXPECT_TRUE(shown() == QImage(p.rgb.data(), 800, 800, 800 * 3, QImage::Format_RGB888));
    }
    key(Qt::Key_N);
    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_EQ(sheet()->filledCells(), 1);
    EXPECT_EQ(caption(0).toStdString(), image_util::viewText(zoomed));
    EXPECT_TRUE(cellPicture(sheet(), 0) == bredPicture(zoomed, image_util::SHEET_CELL_SIZE));
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(0));
    EXPECT_EQ(w->explorer.currentView(), zoomed);
    // Its children are still the bred view's.
    key(Qt::Key_B);
    EXPECT_EQ(caption(0).toStdString(), "62.9~3~11~4~1");
}

// A damaged history and a damaged library are set aside as NAME.damaged
// and reported in the information strip with their causes; the program
// starts with empty ones and keeps working.
TEST_F(LibraryWindow, DamagedFilesAreSetAsideAndReported) {
    close();
    writeFile(HISTORY_FILE, "at 7\n62.9\n");
    fs::create_directory("kept");
    writeFile("kept/kept.txt", "62.9\nsixty\n");
    testing::internal::CaptureStderr();
    open();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string shownInfo = info();
    EXPECT_NE(shownInfo.find("kept/kept.txt: line 2: view \"sixty\""), std::string::npos) << shownInfo;
    EXPECT_NE(shownInfo.find("kept aside as kept/kept.txt.damaged"), std::string::npos) << shownInfo;
    EXPECT_NE(shownInfo.find("history.txt: the position 7 is beyond its 1 views"), std::string::npos) << shownInfo;
    EXPECT_NE(shownInfo.find("kept aside as history.txt.damaged"), std::string::npos) << shownInfo;
    EXPECT_NE(err.find("history.txt.damaged"), std::string::npos) << err;
    EXPECT_EQ(readFile("history.txt.damaged"), "at 7\n62.9\n");
    EXPECT_EQ(readFile("kept/kept.txt.damaged"), "62.9\nsixty\n");
    EXPECT_EQ(w->history.size(), 1u);
    key(Qt::Key_K);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), std::vector<SeedView>{view()});
    key(Qt::Key_Backspace);
    EXPECT_NE(info().find("Nothing to go back to"), std::string::npos) << info();
}

// A history that cannot be saved is told on standard error once, not every
// second, and the window goes on working; once it can be saved, it is.
TEST_F(LibraryWindow, AFailedHistorySaveIsToldOnce) {
    fs::create_directory(HISTORY_FILE);  // a folder where the file belongs
    testing::internal::CaptureStderr();
    key(Qt::Key_N);
    QTest::qWait(2500);
    key(Qt::Key_N);
    QTest::qWait(1500);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string told = "saving the history failed: history.txt: ";
    ASSERT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told, err.find(told) + 1), std::string::npos) << err;
    fs::remove(HISTORY_FILE);
    ASSERT_TRUE(QTest::qWaitFor([] { return fs::is_regular_file(HISTORY_FILE); }, 3000)) << "the history was not saved";
    EXPECT_EQ(loadHistory(HISTORY_FILE).history.steps.size(), 3u);
}

// Back moves the history's position without adding a view; the file on
// disk follows it, within a second and without closing: it names the same
// views, with the one on screen after each press. (Waits with qWaitFor and
// a gtest assertion: a QTRY macro's failure would end the test unseen.)
TEST_F(LibraryWindow, TheHistoryFileFollowsBack) {
    std::vector<SeedView> views{view()};
    for (int k = 0; k < 3; ++k) {
        key(Qt::Key_N);
        views.push_back(view());
    }
    const auto savedAt = [](std::size_t at) {
        if (!fs::is_regular_file(HISTORY_FILE)) return false;
        const SavedHistory saved = loadHistory(HISTORY_FILE).history;
        return saved.at == at && saved.steps.size() == 4;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return savedAt(3); }, 5000)) << "not saved after the new views";
    for (const std::size_t at : {std::size_t{2}, std::size_t{1}}) {
        SCOPED_TRACE("back to step " + std::to_string(at));
        key(Qt::Key_Backspace);
        expectShowing(views[at]);
        ASSERT_TRUE(QTest::qWaitFor([&] { return savedAt(at); }, 5000))
            << "history.txt still reads:\n" << readFile(HISTORY_FILE);
        const SavedHistory saved = loadHistory(HISTORY_FILE).history;
        EXPECT_EQ(saved.steps, views);
        EXPECT_EQ(readFile(HISTORY_FILE), historyText(w->history));
    }
}

// Named pipes where the history and the kept list belong: the window starts
// without waiting on them, says why the history and the library start
// empty, and neither the history's saves nor K write over them; the pipes
// stay. (A guard frees a stuck open after 30 seconds and fails the test.)
TEST_F(LibraryWindow, NamedPipesAtTheListsAreToldAndLeftAlone) {
    close();
    fs::create_directory("kept");
    ASSERT_TRUE(test_support::makeFifo(HISTORY_FILE));
    ASSERT_TRUE(test_support::makeFifo("kept/kept.txt"));
    test_support::HangGuard historyGuard(HISTORY_FILE, 30);
    test_support::HangGuard keptGuard("kept/kept.txt", 30);
    testing::internal::CaptureStderr();
    open();
    std::string err = testing::internal::GetCapturedStderr();
    const std::string shownInfo = info();
    for (const std::string told :
         {"Kept library: kept/kept.txt: is not a regular file (a named pipe); the library starts empty",
          "History: history.txt: is not a regular file (a named pipe); the history starts empty"}) {
        EXPECT_NE(shownInfo.find(told), std::string::npos) << shownInfo;
        EXPECT_NE(err.find(told), std::string::npos) << err;
    }
    key(Qt::Key_K);
    ASSERT_TRUE(w->errorOverlay->isVisible());
    const std::string error = w->errorOverlay->text().toStdString();
    EXPECT_NE(error.find("kept/kept.txt: is not a regular file (a named pipe); not written"), std::string::npos)
        << error;
    key(Qt::Key_N);
    testing::internal::CaptureStderr();
    save_history_if_changed(*w);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("saving the history failed: history.txt: is not a regular file (a named pipe); not written"),
              std::string::npos)
        << err;
    EXPECT_FALSE(historyGuard.stop()) << "waited on the pipe at history.txt";
    EXPECT_FALSE(keptGuard.stop()) << "waited on the pipe at kept/kept.txt";
    EXPECT_TRUE(fs::is_fifo(HISTORY_FILE));
    EXPECT_TRUE(fs::is_fifo("kept/kept.txt"));
}

// Named pipes where K and Save Image write: both are refused at once with
// the file and the reason, the window keeps working, the pipes stay.
TEST_F(LibraryWindow, NamedPipesWhereKAndSaveWriteAreRefused) {
    fs::create_directory("kept");
    const std::string thumbnail = "kept/" + image_util::viewText(view()) + ".png";
    ASSERT_TRUE(test_support::makeFifo(thumbnail));
    test_support::HangGuard thumbnailGuard(thumbnail, 30);
    key(Qt::Key_K);
    ASSERT_TRUE(w->errorOverlay->isVisible());
    std::string error = w->errorOverlay->text().toStdString();
    EXPECT_NE(error.find(thumbnail + ": already exists; not replaced; not kept: move that file away"),
              std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists("kept/kept.txt"));

    fs::create_directory("x");  // the output folder
    const std::string picture = w->explorer.output(".png").path;
    ASSERT_TRUE(test_support::makeFifo(picture));
    test_support::HangGuard pictureGuard(picture, 30);
    key(Qt::Key_S);
    ASSERT_TRUE(w->errorOverlay->isVisible());
    error = w->errorOverlay->text().toStdString();
    EXPECT_NE(error.find("is not a regular file (a named pipe); not written"), std::string::npos) << error;
    EXPECT_FALSE(thumbnailGuard.stop()) << "waited on the pipe at the thumbnail's name";
    EXPECT_FALSE(pictureGuard.stop()) << "waited on the pipe at the picture's name";
    EXPECT_TRUE(fs::is_fifo(thumbnail));
    EXPECT_TRUE(fs::is_fifo(picture));
    key(Qt::Key_N);  // still working
    EXPECT_FALSE(w->errorOverlay->isVisible());
}

// A second window (after a removed lock) or any other writer adds to the
// lists while this window runs: K, Delete and the history's save change
// what is on disk then, so the other writer's views stay.
TEST_F(LibraryWindow, ViewsAnotherWriterAddsSurviveKDeleteAndHistorySaves) {
    const SeedView theirs{7.25, image_util::FULL_WINDOW};
    const SeedView theirsToo{8.5, image_util::FULL_WINDOW};
    const auto append = [](const SeedView& v, const std::string& path) {
        ASSERT_EQ(std::system(("printf '%s\\n' '" + image_util::viewText(v) + "' >> '" + path + "'").c_str()), 0);
    };
    key(Qt::Key_N);
    const SeedView first = view();
    key(Qt::Key_K);
    append(theirs, "kept/kept.txt");
    key(Qt::Key_N);
    const SeedView second = view();
    key(Qt::Key_K);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{first, theirs, second}));
    append(theirsToo, "kept/kept.txt");
    // Delete on the kept sheet's newest cell (this window's second view).
    key(Qt::Key_K, Qt::ShiftModifier);
    // The pointer moves over another cell first: a move to where it already
    // is shows no caption.
    ASSERT_EQ(caption(1).toStdString(), image_util::viewText(theirs));
    ASSERT_EQ(caption(0).toStdString(), image_util::viewText(second));
    QTest::mouseMove(sheet(), SheetWidget::cellCentre(0));
    key(Qt::Key_Delete);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{first, theirs, theirsToo}));
    EXPECT_EQ(sheet()->filledCells(), 3);
    key(Qt::Key_Escape);

    // The history: saved once, then another writer adds a view to it.
    save_history_if_changed(*w);
    ASSERT_EQ(loadHistory(HISTORY_FILE).history.steps.size(), 3u);
    append(theirs, HISTORY_FILE);
    key(Qt::Key_N);
    const SeedView third = view();
    save_history_if_changed(*w);
    const SavedHistory saved = loadHistory(HISTORY_FILE).history;
    ASSERT_EQ(saved.steps.size(), 5u);
    EXPECT_EQ(saved.steps.front(), theirs);
    EXPECT_EQ(saved.steps.back(), third);
    EXPECT_EQ(saved.at, 4u);
}

namespace {

// The names in kept/ that start with a dot: thumbnails set aside.
std::vector<std::string> setAside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("kept"))
        if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// Delete in the kept sheet can be undone: Ctrl+Z brings the view back at
// its place in the list as it is on disk then, with its picture, which was
// set aside meanwhile; again for the one removed before. What is still set
// aside when the window ends goes.
TEST_F(LibraryWindow, CtrlZBringsBackWhatDeleteRemoved) {
    key(Qt::Key_N);
    const SeedView a = view();
    key(Qt::Key_K);
    key(Qt::Key_5);
    const SeedView b = view();
    key(Qt::Key_K);
    key(Qt::Key_N);
    const SeedView c = view();
    key(Qt::Key_K);
    const auto thumbnail = [](const SeedView& v) { return "kept/" + image_util::viewText(v) + ".png"; };
    const std::string bPicture = readFile(thumbnail(b));

    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_EQ(caption(0).toStdString(), image_util::viewText(c));
    ASSERT_EQ(caption(1).toStdString(), image_util::viewText(b));
    key(Qt::Key_Delete);
    EXPECT_EQ(info(), "Removed " + image_util::viewText(b) + " from the kept views \u2014 Ctrl+Z brings it back");
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{a, c}));
    EXPECT_FALSE(fs::exists(thumbnail(b)));
    ASSERT_EQ(setAside().size(), 1u);
    EXPECT_EQ(readFile("kept/" + setAside().front()), bPicture);
    // Another writer adds a view meanwhile: it stays.
    const SeedView theirs{7.25, image_util::FULL_WINDOW};
    ASSERT_EQ(std::system(("printf '%s\\n' '" + image_util::viewText(theirs) + "' >> kept/kept.txt").c_str()), 0);

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(info(), "Brought back " + image_util::viewText(b) + " to the kept views");
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{a, b, c, theirs}));
    EXPECT_EQ(readFile(thumbnail(b)), bPicture);
    EXPECT_EQ(setAside(), std::vector<std::string>{});
    ASSERT_TRUE(sheet_open(*w)) << "Ctrl+Z closed the kept sheet";
    EXPECT_EQ(sheet()->filledCells(), 4);
    EXPECT_EQ(caption(2).toStdString(), image_util::viewText(b));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(info().find("Nothing to bring back"), std::string::npos) << info();

    // Two removals come back in the opposite order, each at its place:
    // the first of the list at the front again.
    ASSERT_EQ(caption(1).toStdString(), image_util::viewText(c));
    key(Qt::Key_Delete);
    ASSERT_EQ(caption(2).toStdString(), image_util::viewText(a));
    key(Qt::Key_Delete);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{b, theirs}));
    EXPECT_EQ(setAside().size(), 2u);
    key(Qt::Key_Escape);  // closed, Ctrl+Z still brings them back
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{a, b, theirs}));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{a, b, c, theirs}));
    for (const SeedView& v : {a, b, c}) EXPECT_TRUE(fs::exists(thumbnail(v))) << image_util::viewText(v);

    // A removal not brought back when the window ends is final: nothing
    // stays set aside.
    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_EQ(caption(3).toStdString(), image_util::viewText(a));
    key(Qt::Key_Delete);
    ASSERT_EQ(setAside().size(), 1u);
    close();
    EXPECT_EQ(setAside(), std::vector<std::string>{});
    EXPECT_EQ(image_util::readViewList("kept/kept.txt"), (std::vector<SeedView>{b, c, theirs}));
}

// Ctrl+Q ends the event loop as closing the window does, with the history
// saved.
TEST_F(LibraryWindow, CtrlQQuitsWithTheHistorySaved) {
    // Only the quit saves it: the timer's saves are stopped.
    w->library->historyTimer->stop();
    key(Qt::Key_N);
    key(Qt::Key_5);
    const SeedView shownLast = view();
    ASSERT_FALSE(fs::exists(HISTORY_FILE));
    QTimer::singleShot(0, w->root.get(), [&] { QTest::keyClick(w->root.get(), Qt::Key_Q, Qt::ControlModifier); });
    // A guard, never a measure: Ctrl+Q that does nothing fails here.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "Ctrl+Q did not end the event loop";
    EXPECT_FALSE(w->root->isVisible()) << "the window is still open";
    const SavedHistory saved = loadHistory(HISTORY_FILE).history;
    ASSERT_EQ(saved.steps.size(), 3u);
    EXPECT_EQ(saved.steps.back(), shownLast);
    EXPECT_EQ(saved.at, 2u);
}


// B shows children 1 ... 16 of the bred view on screen over its window,
// each cell the engine's picture of that child with its genome as caption;
// Page Down shows 17 ... 32; a click shows one as one history step; B
// chooses the twelfth cell while the sheet is open.
TEST_F(LibraryWindow, BShowsTheChildrenOfThePictureOnScreen) {
    paste("62.9~3@3,3,6,6");
    const SeedView parent{62.9, {{3, 3}, {6, 6}}, "62.9~3"};
    ASSERT_EQ(w->explorer.currentView(), parent);
    const auto child = [&](int k) { return SeedView{62.9, parent.window, "62.9~3~" + std::to_string(k)}; };

    key(Qt::Key_B);
    ASSERT_TRUE(sheet_open(*w));
    ASSERT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->filledCells(), 16);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(caption(k).toStdString(), "62.9~3~" + std::to_string(k + 1));
        EXPECT_TRUE(cellPicture(sheet(), k) == bredPicture(child(k + 1), image_util::SHEET_CELL_SIZE)) << "cell " << k;
    }
    // Page Down: children 17 ... 32; Page Up: 1 ... 16 again.
    key(Qt::Key_PageDown);
    EXPECT_EQ(caption(0).toStdString(), "62.9~3~17");
    EXPECT_EQ(caption(15).toStdString(), "62.9~3~32");
    EXPECT_TRUE(cellPicture(sheet(), 0) == bredPicture(child(17), image_util::SHEET_CELL_SIZE));
    key(Qt::Key_PageUp);
    EXPECT_EQ(caption(0).toStdString(), "62.9~3~1");
    key(Qt::Key_PageUp);
    EXPECT_NE(info().find("first page"), std::string::npos) << info();

    // A click on cell 5 shows child 5 in the window, one history step.
    const std::size_t steps = w->history.size();
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(4));
    EXPECT_FALSE(sheet_open(*w));
    EXPECT_EQ(w->explorer.currentView(), child(5));
    EXPECT_EQ(w->history.size(), steps + 1);
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(child(5), 800, 800, rng);
    if (w->gridCheck->isChecked()) drawLineGridInMemory(p);
    EXPECT_TRUE(shown() == QImage(p.rgb.data(), 800, 800, 800 * 3, QImage::Format_RGB888));
    key(Qt::Key_Backspace);
    EXPECT_EQ(w->explorer.currentView(), parent);

    // B, B: the twelfth child.
    key(Qt::Key_B);
    key(Qt::Key_B);
    EXPECT_FALSE(sheet_open(*w));
    EXPECT_EQ(w->explorer.currentView(), child(12));
    // On a plain seed B shows the seed's own children.
    key(Qt::Key_N);
    const SeedView plain = w->explorer.currentView();
    ASSERT_TRUE(plain.genome.empty());
    key(Qt::Key_B);
    EXPECT_EQ(caption(2).toStdString(), image_util::NumberText(plain.seed) + "~3");
}

// X on a kept view in the kept sheet shows the crossings (G*K)~1 ... 16 of
// the picture on screen G with it; elsewhere it says how to use it.
TEST_F(LibraryWindow, XInTheKeptSheetShowsCrossingsWithTheKeptView) {
    const SeedView onScreen = keepThenShow("31.9435@1,1,8,8", "62.9~3@3,3,6,6");
    key(Qt::Key_X);
    EXPECT_FALSE(sheet_open(*w));
    EXPECT_NE(info().find("Point at a kept view"), std::string::npos) << info();

    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_EQ(caption(0).toStdString(), image_util::viewText({31.9435, {{1, 1}, {8, 8}}}));  // hovers over it
    key(Qt::Key_X);
    ASSERT_TRUE(sheet_open(*w));
    EXPECT_EQ(sheet()->filledCells(), 16);
    EXPECT_EQ(caption(15).toStdString(), "(62.9~3*31.9435)~16");
    EXPECT_EQ(caption(0).toStdString(), "(62.9~3*31.9435)~1");
    const SeedView first{62.9, onScreen.window, "(62.9~3*31.9435)~1"};
    EXPECT_TRUE(cellPicture(sheet(), 0) == bredPicture(first, image_util::SHEET_CELL_SIZE));
    // Choosing one is one step.
    const std::size_t steps = w->history.size();
    key(Qt::Key_1);
    EXPECT_EQ(w->explorer.currentView(), first);
    EXPECT_EQ(w->history.size(), steps + 1);
    key(Qt::Key_Backspace);
    EXPECT_EQ(w->explorer.currentView(), onScreen);
}

// The breeding sheets are drawn as long work, as the candidate sheet is:
// the key returns at once with the sheet saying what it draws and how to
// stop it, Esc stops it and closes the sheet with the picture, the history
// and the window as they were, and the next B draws the whole sheet. The
// same for X's crossings.
TEST_F(LibraryWindow, BreedingSheetsAreLongWorkThatEscStops) {
    const SeedView onScreen = keepThenShow("31.9435@1,1,8,8", "62.9~3~5@3,3,6,6");
    const std::size_t steps = w->history.size();
    const QImage picture = shown();
    struct Case {
        const char* name;
        std::function<void()> before;  // what brings the key's sheet within reach
        Qt::Key key;
        std::string drawing;           // the sheet's title while it is drawn
        std::string firstCell;
    };
    const Case cases[] = {
        {"B", [] {}, Qt::Key_B, "Drawing children of 62.9~3~5, 1 \u2026 16 \u2014 Esc: stop", "62.9~3~5~1"},
        {"X",
         [&] {
             key(Qt::Key_K, Qt::ShiftModifier);
             ASSERT_EQ(caption(0).toStdString(), image_util::viewText({31.9435, {{1, 1}, {8, 8}}}));  // pointed at
         },
         Qt::Key_X, "Drawing crossings (62.9~3~5*31.9435), 1 \u2026 16 \u2014 Esc: stop", "(62.9~3~5*31.9435)~1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        QTest::keyClick(w->root.get(), c.key);  // not waiting for the work
        ASSERT_TRUE(w->longWork->running()) << "the key returned only once the sheet was drawn";
        EXPECT_TRUE(sheet()->isVisible());
        EXPECT_EQ(sheet()->titleLabel()->text().toStdString(), c.drawing);
        QTest::keyClick(w->root.get(), Qt::Key_Escape);
        test_support::finishLongWork(*w);
        EXPECT_EQ(info(), "Breeding sheet cancelled");
        EXPECT_FALSE(sheet_open(*w));
        EXPECT_FALSE(sheet()->isVisible());
        EXPECT_EQ(w->explorer.currentView(), onScreen);
        EXPECT_EQ(w->history.size(), steps);
        EXPECT_TRUE(shown() == picture);

        // Usable at once: the sheet drawn whole this time.
        c.before();
        key(c.key);
        ASSERT_TRUE(sheet_open(*w));
        EXPECT_EQ(sheet()->filledCells(), 16);
        EXPECT_EQ(caption(0).toStdString(), c.firstCell);
        EXPECT_NE(sheet()->titleLabel()->text().indexOf("Esc: close"), -1);
        key(Qt::Key_Escape);
    }
}
