// The export dialog (Ctrl+Shift+S), driven through the real window and
// dialog on Qt's offscreen platform.
#include <gtest/gtest.h>
#include <png.h>

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <string>

#include "block_mean.hpp"
#include "export_dialogs.hpp"
#include "export_window.hpp"
#include "home.hpp"
#include "modal_script.hpp"
#include "picture_shape.hpp"
#include "png_reader.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using test_support::ModalScript;
namespace fs = std::filesystem;

namespace {

using ExportDialogTest = test_support::ExportWindowTest;

// Passes the dialog on show to dialogAs, which looks for a PosterDialog. Most steps below assert
// that the result is not null before they read its fields.
PosterDialog* posterDialog(QDialog* shown) { return test_support::dialogAs<PosterDialog>(shown, "export dialog"); }

using test_support::answerReplace;

// The poster the dialog should write, computed here: the N·W x N·H render
// of the widened window, averaged in N x N blocks.
image_util::Picture expectedPoster(double seed, const image_util::ZoomWindow& window, int width, int height, int n,
                                   bool thresholded) {
    // A generator made new on each call, so no earlier render carries state into the expected
    // picture.
    image_util::Mt19937 rng;
    // The window is widened for the enlarged size, which has the same proportions as the poster.
    // For 30 x 45 with n = 2, this renders 60 x 90 pixels, and the 2 x 2 block means bring it back
    // to 30 x 45.
    const image_util::Picture big = image_util::referenceRender(
        seed, n * width, n * height, image_util::widenedWindow(window, n * width, n * height), rng);
    image_util::Picture p = test_support::blockMean(big, n);
    // Thresholding has to follow the averaging: done first, the block means could fall between the
    // thresholded values.
    if (thresholded) image_util::thresholdPixels(p);
    return p;
}

// Reads the print resolution with libpng itself, so the check doesn't rest on the program's own
// PNG reader. Gives -1 if the file can't be opened, -2 if libpng reports an error, 0 if there is
// no pHYs chunk, and otherwise the dots per inch. PNG stores whole pixels per metre: 11811, the
// nearest to 300 dpi, reads back as 300.
int dpiOf(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    int dpi = -2;
    // setjmp gives 0 on the first pass; a libpng error jumps back here with another value and
    // skips the block. The assignment to dpi comes last in the block, so after an error it still
    // holds -2.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        // Reads the chunks ahead of the image data, which is where pHYs must stand; no pixels are
        // decoded.
        png_read_info(png, info);
        dpi = png_get_valid(png, info, PNG_INFO_pHYs) ? static_cast<int>(png_get_x_pixels_per_inch(png, info)) : 0;
    }
    // Reached after success and after a libpng error alike, so both paths free the structs and
    // close the file.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return dpi;
}

}  // namespace

TEST_F(ExportDialogTest, DefaultsAreTheViewAtTheOutputSizeNamedAfterTheView) {
    w->sizeBox->setCurrentText("50");
    // Choosing a text in the size box isn't enough; this click confirms it, and the dialog is
    // expected to start from the confirmed size.
    click(w->sizeButton);
    click(w->zoomButtons[4]);
    click(w->thresholdCheck);
    // Taken before the dialog opens: it gives the expected file name, and at the end shows that
    // cancelling left the zoom alone.
    const image_util::SeedView view{seed(), getZoom()};
    ModalScript script({[&](QDialog* shown) {
        PosterDialog* d = posterDialog(shown);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width->value(), 50);  // the confirmed output size
        EXPECT_EQ(d->height->value(), 50);
        EXPECT_EQ(d->dpi->value(), 0);
        EXPECT_EQ(d->dpi->text().toStdString(), "none");
        EXPECT_EQ(d->supersample->value(), 1);
        EXPECT_TRUE(d->thresholded->isChecked());  // as the check button
        EXPECT_EQ(d->fileName->text().toStdString(), viewFileStem(view) + ".png");
        // One entry more than the preset table, for "Custom".
        EXPECT_EQ(d->presets->count(), static_cast<int>(POSTER_PRESETS.size()) + 1);
        EXPECT_EQ(d->presets->currentText().toStdString(), "Custom");
        EXPECT_EQ(d->width->maximum(), 16384);
        EXPECT_EQ(d->height->maximum(), 16384);
        EXPECT_EQ(d->supersample->minimum(), 1);
        EXPECT_EQ(d->supersample->maximum(), 8);
        click(d->cancelButton);
    }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
    // The expectations above sit inside the scripted step; had no dialog opened, none of them
    // would have run, and this count would tell.
    EXPECT_EQ(script.shown(), 1);
    EXPECT_TRUE(outputFiles().empty());
    EXPECT_EQ(getZoom(), view.window);
}

TEST_F(ExportDialogTest, PresetsFillInTheSizeAndTypingMakesItCustom) {
    ModalScript script({[&](QDialog* shown) {
        PosterDialog* d = posterDialog(shown);
        ASSERT_NE(d, nullptr);
        test_support::pick(d->presets, "A2 portrait, 300 dpi");
        // A2 is 420 x 594 mm: 420 / 25.4 * 300 = 4960.6 and 594 / 25.4 * 300 = 7015.7, each
        // rounded to the nearest pixel.
        EXPECT_EQ(d->width->value(), 4961);
        EXPECT_EQ(d->height->value(), 7016);
        EXPECT_EQ(d->dpi->value(), 300);
        test_support::pick(d->presets, "16:9");
        EXPECT_EQ(d->width->value(), 3840);
        EXPECT_EQ(d->height->value(), 2160);
        EXPECT_EQ(d->dpi->value(), 300);  // a screen size keeps the dpi chosen
        test_support::typeInto(d->width, 3000);
        EXPECT_EQ(d->presets->currentText().toStdString(), "Custom");
        // Typing a width leaves the height of the last preset: the two aren't tied to one aspect
        // ratio.
        EXPECT_EQ(d->height->value(), 2160);
        click(d->cancelButton);
    }});
    key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(outputFiles().empty());
}

TEST_F(ExportDialogTest, ExportWritesTheTypedPosterWithItsPrintResolution) {
    click(w->zoomButtons[4]);
    const image_util::SeedView view{seed(), getZoom()};
    const std::string name = viewFileStem(view) + ".png";
    ModalScript script({[&](QDialog* shown) {
        PosterDialog* d = posterDialog(shown);
        ASSERT_NE(d, nullptr);
        // A small portrait size keeps the render quick and, not being square, makes the widening
        // of the window matter.
        test_support::typeInto(d->width, 30);
        test_support::typeInto(d->height, 45);
        test_support::typeInto(d->dpi, 300);
        test_support::typeInto(d->supersample, 2);
        click(d->exportButton);
    }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
    ASSERT_EQ(outputFiles(), std::vector<std::string>{name});
    const std::string path = "output_images/" + name;
    const image_util::Picture written = image_util::readPng(path);
    EXPECT_EQ(written.width, 30);
    EXPECT_EQ(written.height, 45);
    EXPECT_EQ(written.rgb, expectedPoster(view.seed, view.window, 30, 45, 2, false).rgb);
    // The view stored in the file holds the window as it was on screen, not the widened one that
    // was rendered, followed by the poster's width, thresholding, supersampling and height.
    EXPECT_EQ(image_util::readView(path), (image_util::View{view.seed, view.window, 30, false, 2, 45}));
    EXPECT_EQ(dpiOf(path), 300);
    EXPECT_EQ(info(), "Exported " + messagePath("output_images/" + name) + ", 30 \u00d7 45, 300 dpi, supersampled \u00d72");
}

TEST_F(ExportDialogTest, AFileThereIsReplacedOnlyAfterYes) {
    const image_util::SeedView view{seed(), getZoom()};
    const std::string name = viewFileStem(view) + ".png";
    const std::string path = "output_images/" + name;
    // Not a PNG, so any write to the file shows up in a plain comparison of its text.
    test_support::writeFile(path, "mine");
    // Shared by the three rounds below, each of which opens the dialog anew and so has to type the
    // size again.
    const auto exportSmall = [&](QDialog* shown) {
        PosterDialog* d = posterDialog(shown);
        ASSERT_NE(d, nullptr);
        test_support::typeInto(d->width, 16);
        test_support::typeInto(d->height, 9);
        click(d->exportButton);
    };
    {
        // No: the file stays and the dialog comes back saying so; Cancel.
        ModalScript script({exportSmall, answerReplace(QMessageBox::No, name), [&](QDialog* shown) {
                                PosterDialog* d = posterDialog(shown);
                                ASSERT_NE(d, nullptr);
                                EXPECT_TRUE(d->problem->isVisible());
                                EXPECT_NE(d->problem->text().toStdString().find("Not replaced"), std::string::npos);
                                EXPECT_EQ(test_support::readFile(path), "mine");
                                click(d->cancelButton);
                            }});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
    }
    EXPECT_EQ(test_support::readFile(path), "mine");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    {
        // Enter on the question takes its default, No, as well.
        ModalScript script({exportSmall,
                            [](QDialog* shown) { QTest::keyClick(shown, Qt::Key_Return); },
                            [&](QDialog* shown) { click(posterDialog(shown)->cancelButton); }});
        key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(test_support::readFile(path), "mine");
    {
        // Yes replaces it with the poster.
        ModalScript script({exportSmall, answerReplace(QMessageBox::Yes, name)});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
    }
    // With supersampling at 1 each block is a single pixel, so the expected poster is the 16 x 9
    // render itself.
    EXPECT_EQ(image_util::readPng(path).rgb, expectedPoster(view.seed, view.window, 16, 9, 1, false).rgb);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    EXPECT_NE(info().find("replacing the earlier file"), std::string::npos) << info();
    // Another name writes beside it without asking.
    {
        // A single step, with no answer prepared for a replace question, because the new name is
        // free.
        ModalScript script({[&](QDialog* shown) {
            PosterDialog* d = posterDialog(shown);
            ASSERT_NE(d, nullptr);
            test_support::typeInto(d->fileName, "other.png");
            test_support::typeInto(d->width, 8);
            click(d->exportButton);
        }});
        key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }
    // Vectors compare in order, so the view's name has to be listed before other.png.
    EXPECT_EQ(outputFiles(), (std::vector<std::string>{name, "other.png"}));
}

TEST_F(ExportDialogTest, EscCancelsALongExportAndLeavesNoFile) {
    ModalScript script({[&](QDialog* shown) {
        PosterDialog* d = posterDialog(shown);
        ASSERT_NE(d, nullptr);
        test_support::pick(d->presets, "Square 16384");
        // Doubling 16384 each way makes a render of 32768 x 32768, over a thousand million pixels,
        // which leaves time for the progress to show and Esc to land.
        test_support::typeInto(d->supersample, 2);
        click(d->exportButton);
    }});
    // As soon as the progress shows, Esc.
    test_support::EscOnProgress esc(*w);
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
    EXPECT_TRUE(esc.pressed()) << "no progress shown while the poster was made";
    EXPECT_TRUE(outputFiles().empty()) << "the cancelled export left a file";
    EXPECT_EQ(info(), "Export cancelled");
}

TEST_F(ExportDialogTest, DigitsTypedIntoTheSizeListNeverZoom) {
    ASSERT_EQ(getZoom(), image_util::FULL_WINDOW);
    // Tab to the list, as a user reaches it from the keyboard, and type.
    for (int i = 0; i < 30 && QApplication::focusWidget() != w->sizeBox; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The loop above also stops after 30 presses of Tab, so where the focus ended up has to be
    // checked.
    ASSERT_EQ(QApplication::focusWidget(), w->sizeBox) << "Tab never reached the size list";
    QTest::keyClicks(w->sizeBox, "16384");
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW) << "digits typed into the list zoomed";
    // The history still holds just its first entry. This also catches a zoom that was made and
    // then undone, which comparing the window alone would miss.
    EXPECT_EQ(w->history.size(), 1u);
    EXPECT_EQ(readState("output_resolution"), "1080") << "typing alone must not change the output size";
    // A click opens the list; digits typed into the open list do not zoom
    // either.
    click(w->sizeBox);
    // The open list is a popup widget of its own, so keys sent to it take another path than those
    // typed into the closed box.
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "the list did not open";
    QTest::keyClicks(popup, "2560");
    // Closes the list again without choosing an entry.
    QTest::keyClick(popup, Qt::Key_Escape);
    EXPECT_EQ(getZoom(), image_util::FULL_WINDOW) << "digits typed into the open list zoomed";
    EXPECT_EQ(w->history.size(), 1u);
}
