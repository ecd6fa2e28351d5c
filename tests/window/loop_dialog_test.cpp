// The loop dialog (Shift+L), driven through the real window and dialog on
// Qt's offscreen platform; its file decoded back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <string>

#include "export_dialogs.hpp"
#include "export_window.hpp"
#include "home.hpp"
#include "loop_check.hpp"
#include "modal_script.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using test_support::ModalScript;

namespace {

using LoopDialogTest = test_support::ExportWindowTest;

LoopDialog* loopDialog(QDialog* shown) { return test_support::dialogAs<LoopDialog>(shown, "loop dialog"); }

// The still picture of `view` at side x side.
image_util::Picture still(const image_util::SeedView& view, int side) {
    // Three bytes a pixel: side 24 needs 24 * 24 * 3 = 1728. The cast comes first so that the
    // whole product is worked out in size_t rather than int.
    image_util::Picture p{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 3)};
    image_util::Mt19937 rng;
    // One call covers the picture from 0 to side as a single band and writes straight into the
    // buffer, which must already have its full size.
    image_util::viewBands(view, side, side, {}, rng)(0, side, p.rgb.data());
    return p;
}

// Fills in a small loop and exports it.
void exportSmall(LoopDialog* d) {
    // The tests below count on these numbers: 4 frames, a delay denominator of 12 and a 24 x 24
    // picture.
    test_support::typeInto(d->frames, 4);
    test_support::pick(d->fps, "12");
    test_support::typeInto(d->side, 24);
    // PNG is lossless, so decoded frames can be compared with a render byte for byte.
    test_support::pick(d->format, "Animated PNG");
    QTest::mouseClick(d->exportButton, Qt::LeftButton);
}

}  // namespace

TEST_F(LoopDialogTest, TheDialogsLoopHasTheAskedFramesRateSizeAndFormat) {
    // Zoom before the view is read, so that the expected picture and file name belong to the
    // zoomed window.
    click(w->zoomButtons[4]);
    const image_util::SeedView view{seed(), getZoom()};
    const std::string stem = viewFileStem(view) + "-loop";
    ModalScript script({[&](QDialog* shown) {
        LoopDialog* d = loopDialog(shown);
        // A failed ASSERT leaves only this lambda; the test body goes on after it.
        ASSERT_NE(d, nullptr);
        // Defaults: breathe, 120 frames at 30, the output size up to 480, WebP.
        EXPECT_EQ(d->kind->currentText(), "breathe");
        EXPECT_EQ(d->frames->value(), 120);
        EXPECT_EQ(d->fps->currentText(), "30");
        EXPECT_EQ(d->side->value(), LOOP_DEFAULT_SIDE);
        EXPECT_EQ(d->fileName->text().toStdString(), stem + ".webp");
        // 120 frames at 30 a second last 4 s.
        EXPECT_EQ(d->note->text().toStdString(), "4 s, then again from the start");
        exportSmall(d);
        // The format gave the name its extension.
        EXPECT_EQ(d->fileName->text().toStdString(), stem + ".png");
    }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_L, Qt::ShiftModifier); }), "");
    ASSERT_EQ(outputFiles(), std::vector<std::string>{stem + ".png"});
    const loop_check::Apng a = loop_check::readApng(test_support::readFile("output_images/" + stem + ".png"));
    EXPECT_EQ(a.frames, 4u);
    // In an APNG, 0 plays means repeating without end.
    EXPECT_EQ(a.plays, 0u);
    ASSERT_EQ(a.decoded.size(), 4u);
    EXPECT_EQ(a.decoded[0].delayDen, 12);
    // The loop starts on the still picture exactly.
    EXPECT_EQ(a.decoded[0].picture.rgb, still(view, 24).rgb);
    // Frame 2 of 4 is half way round; without this check, four copies of the still would pass.
    EXPECT_NE(a.decoded[2].picture.rgb, a.decoded[0].picture.rgb);
    EXPECT_NE(info().find("Saved the loop " + messagePath("output_images/" + stem + ".png")), std::string::npos)
        << info();
}

TEST_F(LoopDialogTest, AFileThereIsReplacedOnlyAfterYesAndCycleWithoutAPaletteIsRefused) {
    const image_util::SeedView view{seed(), image_util::FULL_WINDOW};
    const std::string name = viewFileStem(view) + "-loop.png", path = "output_images/" + name;
    // These bytes are no PNG, so reading them back shows whether the file was touched.
    test_support::writeFile(path, "mine");
    {
        // One key press runs all four steps: the refused cycle, the same export as breathe, No to
        // the question, then Cancel. The script must exist before the key, because the modal
        // dialogs run inside that call.
        ModalScript script({[&](QDialog* shown) {
                                LoopDialog* d = loopDialog(shown);
                                ASSERT_NE(d, nullptr);
                                // No palette is chosen in this test, so cycle has no colours to
                                // turn.
                                test_support::pick(d->kind, "cycle");
                                exportSmall(d);
                            },
                            [&](QDialog* shown) {
                                LoopDialog* d = loopDialog(shown);
                                ASSERT_NE(d, nullptr);
                                EXPECT_TRUE(d->problem->isVisible());
                                EXPECT_NE(d->problem->text().toStdString().find("has none"), std::string::npos)
                                    << d->problem->text().toStdString();
                                // Only the kind changes. The question that follows names the .png
                                // file, so the format picked in the first step must still stand.
                                test_support::pick(d->kind, "breathe");
                                click(d->exportButton);
                            },
                            test_support::answerReplace(QMessageBox::No, name),
                            [&](QDialog* shown) {
                                LoopDialog* d = loopDialog(shown);
                                ASSERT_NE(d, nullptr);
                                EXPECT_NE(d->problem->text().toStdString().find("Not replaced"), std::string::npos);
                                EXPECT_EQ(test_support::readFile(path), "mine");
                                click(d->cancelButton);
                            }});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_L, Qt::ShiftModifier); }), "");
    }
    EXPECT_EQ(test_support::readFile(path), "mine");
    {
        // The kind is left as the dialog opens with it. The script has no step for a refusal, so
        // that kind must work without a palette.
        ModalScript script({[&](QDialog* shown) { exportSmall(loopDialog(shown)); },
                            test_support::answerReplace(QMessageBox::Yes, name)});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_L, Qt::ShiftModifier); }), "");
    }
    // Four decoded frames show that the loop took the place of "mine".
    EXPECT_EQ(loop_check::readApng(test_support::readFile(path)).decoded.size(), 4u);
    EXPECT_EQ(outputFiles(), std::vector<std::string>{name});
    EXPECT_NE(info().find("replacing the earlier file"), std::string::npos) << info();
}

TEST_F(LoopDialogTest, EscCancelsALongLoopWithItsProgressShownAndLeavesNoFile) {
    ModalScript script({[&](QDialog* shown) {
        LoopDialog* d = loopDialog(shown);
        ASSERT_NE(d, nullptr);
        // 2000 frames of 800 x 800 come to 3.84 GB of raw pixels, long enough for Esc to arrive
        // while the loop is being made.
        test_support::typeInto(d->frames, 2000);
        test_support::typeInto(d->side, 800);
        click(d->exportButton);
    }});
    // As soon as the progress shows, Esc.
    test_support::EscOnProgress esc(*w);
    // Cancelling is not an error, so nothing may reach stderr.
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_L, Qt::ShiftModifier); }), "");
    // This must hold for the checks below to mean anything: they are about a loop stopped by Esc.
    EXPECT_TRUE(esc.pressed()) << "no progress shown while the loop was made";
    EXPECT_TRUE(outputFiles().empty()) << "the cancelled loop left a file";
    EXPECT_EQ(info(), "Loop cancelled");
}
