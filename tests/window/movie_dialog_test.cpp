// The movie dialog (Shift+M), driven through the real window and dialog on
// Qt's offscreen platform; its file decoded back with FFmpeg's libraries.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <string>

#include "block_mean.hpp"
#include "export_dialogs.hpp"
#include "export_window.hpp"
#include "home.hpp"
#include "modal_script.hpp"
#include "mp4_check.hpp"
#include "picture_shape.hpp"
#include "render.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using test_support::ModalScript;

namespace {

using MovieDialogTest = test_support::ExportWindowTest;

MovieDialog* movieDialog(QDialog* shown) { return test_support::dialogAs<MovieDialog>(shown, "movie dialog"); }

// A frame as the movie should show it: the 2W x 2H render of the widened
// window averaged in 2 x 2 blocks.
image_util::Picture expectedFrame(double seed, const image_util::ZoomWindow& window, int width, int height) {
    image_util::Mt19937 rng;
    const image_util::Picture big = image_util::referenceRender(
        seed, 2 * width, 2 * height, image_util::widenedWindow(window, 2 * width, 2 * height), rng);
    return test_support::blockMean(big, 2);
}

}  // namespace

TEST_F(MovieDialogTest, TheDialogsMovieHasTheAskedShapeLengthRateAndStart) {
    // Three views of the seed: the full window, B2, and B2 of B2 on screen.
    click(w->zoomButtons[4]);
    const image_util::ZoomWindow middle = getZoom();
    click(w->zoomButtons[4]);
    const image_util::SeedView view{seed(), getZoom()};
    const std::string name = viewFileStem(view) + ".mp4";
    ModalScript script({[&](QDialog* shown) {
        MovieDialog* d = movieDialog(shown);
        ASSERT_NE(d, nullptr);
        // Defaults: the output size, 10 s at 30, from the full window.
        EXPECT_EQ(d->side->value(), 1080);
        EXPECT_EQ(d->seconds->value(), 10);
        EXPECT_EQ(d->fps->currentText(), "30");
        EXPECT_EQ(d->shape->currentText(), "1:1");
        EXPECT_EQ(d->fileName->text().toStdString(), name);
        EXPECT_EQ(d->supersample->value(), 1);
        // The starts: the full window and the earlier view, by their texts.
        ASSERT_EQ(d->start->count(), 2);
        EXPECT_TRUE(d->start->itemText(0).startsWith(QString::fromStdString(
            image_util::viewText({view.seed, image_util::FULL_WINDOW}))));
        EXPECT_EQ(d->start->itemText(1).toStdString(), image_util::viewText({view.seed, middle}));
        test_support::pick(d->shape, "16:9");
        test_support::typeInto(d->side, 18);
        test_support::typeInto(d->seconds, 1);
        test_support::pick(d->fps, "24");
        test_support::pick(d->start, QString::fromStdString(image_util::viewText({view.seed, middle})));
        test_support::typeInto(d->supersample, 2);
        EXPECT_EQ(d->sizeNote->text().toStdString(), "32 \u00d7 18, 24 frames");
        click(d->exportButton);
    }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_M, Qt::ShiftModifier); }), "");
    ASSERT_EQ(outputFiles(), std::vector<std::string>{name});
    const mp4_check::Decoded d = mp4_check::decodeMp4("output_images/" + name);
    EXPECT_EQ(d.frames, 24);
    EXPECT_EQ(d.width, 32);
    EXPECT_EQ(d.height, 18);
    EXPECT_EQ(d.rate.num, 24);
    EXPECT_EQ(d.rate.den, 1);
    ASSERT_EQ(d.lumas.size(), 24u);
    // From the earlier view, not the full window, to the view on screen.
    const image_util::Picture first = expectedFrame(view.seed, middle, 32, 18);
    const image_util::Picture last = expectedFrame(view.seed, view.window, 32, 18);
    const image_util::Picture full = expectedFrame(view.seed, image_util::FULL_WINDOW, 32, 18);
    const double firstDb = mp4_check::lumaPsnr(d.lumas.front(), d.width, first);
    EXPECT_GE(firstDb, 30.0);
    EXPECT_LT(mp4_check::lumaPsnr(d.lumas.front(), d.width, full), firstDb - 3);
    EXPECT_GE(mp4_check::lumaPsnr(d.lumas.back(), d.width, last), 30.0);
    EXPECT_NE(info().find("Saved the movie " + messagePath("output_images/" + name)), std::string::npos) << info();
}

TEST_F(MovieDialogTest, AStillMovieIsRefusedInTheDialog) {
    // On the full window the only start is the view itself.
    ModalScript script({[&](QDialog* shown) {
                            MovieDialog* d = movieDialog(shown);
                            ASSERT_NE(d, nullptr);
                            ASSERT_EQ(d->start->count(), 1);
                            click(d->exportButton);
                        },
                        [&](QDialog* shown) {
                            MovieDialog* d = movieDialog(shown);
                            ASSERT_NE(d, nullptr);
                            EXPECT_TRUE(d->problem->isVisible());
                            EXPECT_NE(d->problem->text().toStdString().find("stand still"), std::string::npos)
                                << d->problem->text().toStdString();
                            click(d->cancelButton);
                        }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_M, Qt::ShiftModifier); }), "");
    EXPECT_EQ(outputFiles(), std::vector<std::string>{});
}
