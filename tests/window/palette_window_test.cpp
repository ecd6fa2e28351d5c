// Palettes in the window, driven through the real widgets on Qt's offscreen
// platform: P, Shift+P, D, Ctrl+Shift+P and Y, each picture on screen
// against the command-line renderer's picture of the view the window copies
// with Ctrl+C.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "colour_cycling.hpp"
#include "export_window.hpp"
#include "finish_long_work.hpp"
#include "library_ui.hpp"
#include "number_text.hpp"
#include "sheet_widget.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "view_texts.hpp"
#include "window.hpp"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

using test_support::quoted;
using test_support::rgb;
using test_support::withGrid;

class PaletteWindow : public test_support::WindowInFolder {
protected:
    void SetUp() override {
        start("output_path,output_images\ncurrent_seed,0.0001\noutput_resolution,1080\n"
              "zoom_choice,0\nzoomX1,0\nzoomX2,9\nzoomY1,0\nzoomY2,9\n");
    }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        test_support::finishing(*w, [&] { QTest::keyClick(w->root.get(), static_cast<Qt::Key>(k), modifiers); });
    }
    QImage shown() const { return rgb(w->image->pixmap().toImage()); }
    std::string info() const { return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : ""; }
    std::string error() const { return w->errorOverlay->isVisible() ? w->errorOverlay->text().toStdString() : ""; }
    // Ctrl+C's text.
    std::string copied() {
        key(Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text().toStdString();
    }
    // The command-line renderer's picture of `viewText` at the display size.
    QImage rendered(const std::string& viewText) {
        const std::string out = dir / "rendered.png";
        fs::remove(out);
        const std::string command = quoted(QUORVANE_RENDER_PATH) + " --view " + quoted(viewText) + " --size 800" +
                                    (w->thresholdCheck->isChecked() ? " --threshold" : "") + " -o " + quoted(out) +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        QImage picture = rgb(QImage(QString::fromStdString(out)));
        return w->gridCheck->isChecked() ? withGrid(picture) : picture;
    }
    // The screen shows what the command line renders of the copied view.
    void expectScreenIsTheCopiedView(const std::string& suffix) {
        const std::string text = copied();
        EXPECT_NE(text.find(suffix), std::string::npos) << text;
        if (!suffix.empty()) {
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), suffix.size())), suffix) << text;
        }
        EXPECT_TRUE(shown() == rendered(text)) << text;
    }
};

}  // namespace

// P steps through palettes 1, 2, 3, Shift+P back, D to the colours as
// drawn; every picture, with and without thresholding and the grid, is the
// command line's of the copied view, and the message strip names the
// palette. Zooms, New Image, Back and Forward keep the palette chosen.
TEST_F(PaletteWindow, PShiftPAndDChangeThePaletteOfTheViewOnScreen) {
    key(Qt::Key_G);  // grid off
    ASSERT_FALSE(w->gridCheck->isChecked());
    key(Qt::Key_P);
    EXPECT_NE(info().find("Palette 1"), std::string::npos) << info();
    expectScreenIsTheCopiedView(";palette=1");
    key(Qt::Key_P);
    key(Qt::Key_P);
    EXPECT_NE(info().find("Palette 3"), std::string::npos) << info();
    expectScreenIsTheCopiedView(";palette=3");
    key(Qt::Key_P, Qt::ShiftModifier);
    expectScreenIsTheCopiedView(";palette=2");
    // Thresholded and with the grid: the palette maps the eight colours,
    // the grid is drawn over it in white.
    key(Qt::Key_T);
    key(Qt::Key_G);
    ASSERT_TRUE(w->thresholdCheck->isChecked() && w->gridCheck->isChecked());
    expectScreenIsTheCopiedView(";palette=2");
    // Navigation keeps it.
    key(Qt::Key_5);
    expectScreenIsTheCopiedView(";palette=2");
    key(Qt::Key_N);
    expectScreenIsTheCopiedView(";palette=2");
    key(Qt::Key_Backspace);
    expectScreenIsTheCopiedView(";palette=2");
    // D: the colours as drawn, and the view text as it always was.
    key(Qt::Key_D);
    EXPECT_NE(info().find("Colours as drawn"), std::string::npos) << info();
    const std::string plain = copied();
    EXPECT_EQ(plain.find(';'), std::string::npos) << plain;
    EXPECT_TRUE(shown() == rendered(plain));
    // Shift+P before palette 1 is the colours as drawn too.
    key(Qt::Key_P);
    key(Qt::Key_P, Qt::ShiftModifier);
    EXPECT_EQ(copied().find(';'), std::string::npos);
}

// D chooses cell 14 while a sheet is open: one action owns the key.
TEST_F(PaletteWindow, DChoosesCell14WhileASheetIsOpen) {
    key(Qt::Key_P);
    key(Qt::Key_V);
    ASSERT_TRUE(sheet_open(*w));
    SheetWidget* sheet = w->library->sheet;
    QTest::mouseMove(sheet, SheetWidget::cellCentre(13) + QPoint(1, 1));
    const QString caption = sheet->captionLabel()->text();
    key(Qt::Key_D);
    EXPECT_FALSE(sheet_open(*w));
    const std::string text = copied();
    EXPECT_EQ(("Seed " + text.substr(0, text.find('@'))), caption.toStdString());
    // The palette stayed: D chose a cell, not the colours as drawn.
    EXPECT_NE(text.find(";palette=1"), std::string::npos) << text;
}

// Ctrl+Shift+P reads a palette file; the view then carries its colours, not
// its name. A refused file is an error naming it, and nothing changes.
TEST_F(PaletteWindow, CtrlShiftPChoosesAPaletteFile) {
    key(Qt::Key_G);
    test_support::writeFile(dir / "warm.gpl", "GIMP Palette\nName: warm\n255 136 0\n0 68 170\n255 255 255\n");
    test_support::writeFile(dir / "bad.map", "0 0 0\n1 2 300\n");
    QString chosen = QString::fromStdString(dir / "warm.gpl");
    w->choosePaletteFile = [&] { return chosen; };
    key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(info().find("3 colours"), std::string::npos) << info();
    expectScreenIsTheCopiedView(";palette=ff8800.0044aa.ffffff");
    const QImage before = shown();
    chosen = QString::fromStdString(dir / "bad.map");
    testing::internal::CaptureStderr();
    key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(error().find("bad.map:2"), std::string::npos) << error();
    EXPECT_NE(error().find("300"), std::string::npos) << error();
    EXPECT_NE(err.find("bad.map"), std::string::npos) << err;
    EXPECT_TRUE(shown() == before);
    EXPECT_NE(copied().find(";palette=ff8800.0044aa.ffffff"), std::string::npos);
}

// Y turns the palette on screen; every frame is the exact picture of its
// cycle offset, grid included; Shift+Y turns it back; Y stops it, and the
// view copied is the frame on screen.
TEST_F(PaletteWindow, YTurnsThePaletteAndEveryFrameIsExact) {
    // Without a palette there is nothing to turn.
    testing::internal::CaptureStderr();
    key(Qt::Key_Y);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error().find("palette"), std::string::npos) << error();
    EXPECT_FALSE(w->cycling->running());

    key(Qt::Key_P);
    ASSERT_TRUE(w->gridCheck->isChecked());
    const std::string base = copied();
    key(Qt::Key_Y);
    ASSERT_TRUE(w->cycling->running());
    QTest::qWait(400);
    const int step = w->cycling->step();
    EXPECT_GT(step, 0);
    // The frame on screen is the render of its offset, step/256 of a turn.
    EXPECT_TRUE(shown() == rendered(base + ";cycle=" + image_util::NumberText(step / 256.0))) << step;
    // A click zooms into a ninth and the palette turns on over the new
    // picture, each frame still exact.
    test_support::finishing(*w, [&] { QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, QPoint(700, 100)); });
    QTest::qWait(150);
    ASSERT_TRUE(w->cycling->running());
    image_util::SeedView zoomed = w->explorer.currentView();
    EXPECT_NE(zoomed.window, image_util::FULL_WINDOW);
    zoomed.cycle = w->cycling->step() / 256.0;
    EXPECT_TRUE(shown() == rendered(image_util::viewText(zoomed))) << image_util::viewText(zoomed);
    // Shift+Y: backwards from there.
    key(Qt::Key_Y, Qt::ShiftModifier);
    EXPECT_EQ(w->cycling->direction(), -1);
    const int turnedAt = w->cycling->step();
    QTest::qWait(300);
    EXPECT_NE(w->cycling->step(), turnedAt);
    EXPECT_EQ((turnedAt - w->cycling->step() + 256) % 256 < 128, true)
        << turnedAt << " then " << w->cycling->step();
    // Y stops where it is: the copied view names the offset on screen.
    key(Qt::Key_Y);
    EXPECT_FALSE(w->cycling->running());
    const int stoppedAt = w->cycling->step();
    const std::string text = copied();
    if (stoppedAt == 0) {
        EXPECT_EQ(text.find(";cycle="), std::string::npos) << text;
    } else {
        EXPECT_NE(text.find(";cycle=" + image_util::NumberText(stoppedAt / 256.0)), std::string::npos) << text;
    }
    EXPECT_TRUE(shown() == rendered(text)) << text;
    // Every step of a turn is exact, not only the one the clock reached.
    for (int s : {1, 128, 255}) {
        w->cycling->showStep(s);
        image_util::SeedView at = w->explorer.currentView();
        at.cycle = s / 256.0;
        EXPECT_TRUE(shown() == rendered(image_util::viewText(at))) << s;
    }
}

// Save in a palette never takes the plain picture's name.
TEST_F(PaletteWindow, SaveInAPaletteKeepsThePlainPicturesName) {
    w->sizeBox->setCurrentText("50");
    QTest::mouseClick(w->sizeButton, Qt::LeftButton);
    key(Qt::Key_S);
    ASSERT_TRUE(fs::exists("output_images/0.0001.png"));
    const std::string plain = test_support::readFile("output_images/0.0001.png");
    key(Qt::Key_P);
    key(Qt::Key_S);
    EXPECT_TRUE(test_support::readFile("output_images/0.0001.png") == plain);
    ASSERT_TRUE(fs::exists("output_images/0.0001-palette1.png"));
    EXPECT_EQ(image_util::readView("output_images/0.0001-palette1.png").palette, "1");
    // Ctrl+O brings the saved picture's palette back with its view.
    key(Qt::Key_D);
    ASSERT_EQ(copied().find(';'), std::string::npos);
    w->chooseFile = [] { return QString("output_images/0.0001-palette1.png"); };
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(copied(), "0.0001@0.0,0.0,9.0,9.0;palette=1");
}
