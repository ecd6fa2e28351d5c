// A palette travels from the window into the files made of the view on
// screen: the export dialog's picture (Ctrl+Shift+S), the movie dialog's
// and M's movies, and the loop dialog's colour cycling loop (Shift+L). The
// real window and dialogs on Qt's offscreen platform; every file against
// what the command-line renderer makes of the view text Ctrl+C copies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "colour_cycling.hpp"
#include "explorer.hpp"
#include "export_dialogs.hpp"
#include "export_window.hpp"
#include "filters.hpp"
#include "history_file.hpp"
#include "library_ui.hpp"
#include "loop_check.hpp"
#include "modal_script.hpp"
#include "movie_action.hpp"
#include "mp4_check.hpp"
#include "new_seeds.hpp"
#include "png_reader.hpp"
#include "poster_export.hpp"
#include "sheet_widget.hpp"
#include "tool_run.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using test_support::ModalScript;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The value of the text chunk `key` of the PNG at `path`; "<none>" when it
// has none.
std::string chunk(const std::string& path, const std::string& key) {
    for (const image_util::PngText& text : image_util::readPngTexts(path))
        if (text.key == key) return text.text;
    return "<none>";
}

class PaletteOutputs : public test_support::ExportWindowTest {
protected:
    // Ctrl+C's text: the view on screen, its palette and cycle offset.
    std::string copied() {
        key(Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text().toStdString();
    }
    // Chooses the palette file `name` holding `content` by Ctrl+Shift+P.
    void choosePaletteFile(const std::string& name, const std::string& content) {
        test_support::writeFile(dir / name, content);
        const QString path = QString::fromStdString(dir / name);
        w->choosePaletteFile = [path] { return path; };
        key(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    }
    // Turns the palette on screen for a moment; the next command stops it
    // where it is, and that frame's offset is the view's.
    void turnAWhile() {
        key(Qt::Key_Y);
        ASSERT_TRUE(w->cycling->running());
        QTest::qWait(250);
    }
    // The bytes quorvane-render writes with `args` to a fresh file.
    std::string render(const std::string& args, const std::string& name = "rendered.png") {
        const std::string out = dir / name;
        fs::remove(out);
        const test_support::ToolRun run = test_support::runTool(args + " -o " + quoted(out), dir);
        EXPECT_EQ(run.status, 0) << args << "\n" << run.err;
        return test_support::readFile(out);
    }
    image_util::Picture renderPixels(const std::string& args) {
        render(args, "pixels.png");
        return test_support::readPixels(dir / "pixels.png");
    }
};

PosterDialog* posterDialog(QDialog* shown) {
    auto* dialog = dynamic_cast<PosterDialog*>(shown);
    EXPECT_NE(dialog, nullptr) << "not the export dialog: " << shown->windowTitle().toStdString();
    return dialog;
}
MovieDialog* movieDialog(QDialog* shown) {
    auto* dialog = dynamic_cast<MovieDialog*>(shown);
    EXPECT_NE(dialog, nullptr) << "not the movie dialog: " << shown->windowTitle().toStdString();
    return dialog;
}
LoopDialog* loopDialog(QDialog* shown) {
    auto* dialog = dynamic_cast<LoopDialog*>(shown);
    EXPECT_NE(dialog, nullptr) << "not the loop dialog: " << shown->windowTitle().toStdString();
    return dialog;
}

// The first frame of a movie is far closer to `want` than to `other`, and
// near `want` itself; the same for its last frame and `wantLast`.
void expectFramesNear(const mp4_check::Decoded& d, const image_util::Picture& wantFirst,
                      const image_util::Picture& plainFirst, const image_util::Picture& wantLast,
                      const image_util::Picture& plainLast) {
    ASSERT_FALSE(d.lumas.empty());
    const double first = mp4_check::lumaPsnr(d.lumas.front(), d.width, wantFirst);
    const double last = mp4_check::lumaPsnr(d.lumas.back(), d.width, wantLast);
    EXPECT_GE(first, 30.0);
    EXPECT_GE(last, 30.0);
    // The colours as drawn are not what the movie shows.
    EXPECT_LT(mp4_check::lumaPsnr(d.lumas.front(), d.width, plainFirst), first - 6);
    EXPECT_LT(mp4_check::lumaPsnr(d.lumas.back(), d.width, plainLast), last - 6);
}

}  // namespace

// The export dialog writes the view on screen in its palette, turned to the
// frame the colour cycling stopped at: byte for byte the command line's
// picture of the copied view at the dialog's size, print resolution and
// supersampling, with the Palette (and Cycle) chunks. Palettes by number
// and from a file, plain and thresholded.
TEST_F(PaletteOutputs, TheExportDialogWritesThePictureInThePaletteOnScreen) {
    struct Case {
        const char* what;
        bool fromFile;
        bool turned;
        bool thresholded;
        const char* palette;  // the Palette chunk
    };
    for (const Case& c : {Case{"palette 2, turned", false, true, false, "2"},
                          Case{"a .gpl file, thresholded", true, false, true, "ff8800.0044aa.ffffff"}}) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : outputFiles()) fs::remove("output_images/" + name);
        key(Qt::Key_D);
        if (c.thresholded != w->thresholdCheck->isChecked()) click(w->thresholdCheck);
        if (c.fromFile) {
            choosePaletteFile("warm.gpl", "GIMP Palette\nName: warm\n255 136 0\n0 68 170\n255 255 255\n");
        } else {
            key(Qt::Key_P);
            key(Qt::Key_P);
        }
        if (c.turned) turnAWhile();
        ModalScript script({[&](QDialog* shown) {
            PosterDialog* d = posterDialog(shown);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->thresholded->isChecked(), c.thresholded);
            test_support::typeInto(d->width, 30);
            test_support::typeInto(d->height, 45);
            test_support::typeInto(d->dpi, 300);
            test_support::typeInto(d->supersample, 2);
            click(d->exportButton);
        }});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }), "");
        EXPECT_FALSE(w->cycling->running());
        const std::string text = copied();
        ASSERT_NE(text.find(std::string(";palette=") + c.palette), std::string::npos) << text;
        EXPECT_EQ(text.find(";cycle=") != std::string::npos, c.turned) << text;
        const std::vector<std::string> files = outputFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0], viewFileStem(w->explorer.currentView()) + ".png");
        const std::string path = "output_images/" + files[0];
        const std::string expected = render("--view " + quoted(text) + " --size 30x45 --dpi 300 --supersample 2" +
                                            (c.thresholded ? " --threshold" : ""));
        EXPECT_TRUE(test_support::readFile(path) == expected) << "the export differs from the command line's picture";
        EXPECT_EQ(chunk(path, "Palette"), c.palette);
        EXPECT_EQ(chunk(path, "Cycle") != "<none>", c.turned);
        EXPECT_EQ(image_util::viewText(image_util::readView(path)), text);
    }
}

// The movie dialog's movie is in the palette from its first frame (the
// full window) to its last (the view on screen).
TEST_F(PaletteOutputs, TheMovieDialogsMovieIsInThePalette) {
    click(w->zoomButtons[4]);
    key(Qt::Key_P);
    const std::string text = copied();
    ASSERT_NE(text.find(";palette=1"), std::string::npos) << text;
    const image_util::SeedView view = image_util::parseViewText(text);
    image_util::SeedView full = view;
    full.window = image_util::FULL_WINDOW;
    const std::string name = viewFileStem(view) + ".mp4";
    ModalScript script({[&](QDialog* shown) {
        MovieDialog* d = movieDialog(shown);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fileName->text().toStdString(), name);
        test_support::typeInto(d->side, 32);
        test_support::typeInto(d->seconds, 1);
        test_support::pick(d->fps, "24");
        click(d->exportButton);
    }});
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_M, Qt::ShiftModifier); }), "");
    ASSERT_EQ(outputFiles(), std::vector<std::string>{name});
    const mp4_check::Decoded d = mp4_check::decodeMp4("output_images/" + name);
    EXPECT_EQ(d.frames, 24);
    EXPECT_EQ(d.width, 32);
    expectFramesNear(d, renderPixels("--view " + quoted(image_util::viewText(full)) + " --size 32"),
                     renderPixels("--view " + quoted(image_util::treeText(view)) + " --size 32"),
                     renderPixels("--view " + quoted(text) + " --size 32"),
                     renderPixels("--view " + quoted(text.substr(0, text.find(';'))) + " --size 32"));
}

// M's movie is in the palette too, thresholded as on screen.
TEST_F(PaletteOutputs, MsMovieIsInThePalette) {
    w->sizeBox->setCurrentText("50");
    click(w->sizeButton);
    click(w->zoomButtons[4]);
    click(w->thresholdCheck);
    key(Qt::Key_P);
    key(Qt::Key_P);
    key(Qt::Key_P);
    const std::string text = copied();
    ASSERT_NE(text.find(";palette=3"), std::string::npos) << text;
    const image_util::SeedView view = image_util::parseViewText(text);
    image_util::SeedView full = view;
    full.window = image_util::FULL_WINDOW;
    EXPECT_EQ(stderrOf([&] { key(Qt::Key_M); }), "");
    const std::string name = viewFileStem(view) + ".mp4";
    ASSERT_EQ(outputFiles(), std::vector<std::string>{name});
    const mp4_check::Decoded d = mp4_check::decodeMp4("output_images/" + name);
    EXPECT_EQ(d.frames, MOVIE_SECONDS * MOVIE_FPS);
    EXPECT_EQ(d.width, 50);
    expectFramesNear(d, renderPixels("--view " + quoted(image_util::viewText(full)) + " --size 50 --threshold"),
                     renderPixels("--view " + quoted(image_util::treeText(view)) + " --size 50 --threshold"),
                     renderPixels("--view " + quoted(text) + " --size 50 --threshold"),
                     renderPixels("--view " + quoted(text.substr(0, text.find(';'))) + " --size 50 --threshold"));
}

// A cycle loop from the loop dialog, of a view in a palette turned to some
// offset: in each lossless format, frame k is the command line's
// --loop cycle --loop-frame k/F of the copied view, and the frames differ.
TEST_F(PaletteOutputs, TheLoopDialogsCycleLoopIsTheCommandLinesFrames) {
    click(w->zoomButtons[2]);
    key(Qt::Key_P);
    turnAWhile();
    constexpr int F = 4, SIDE = 24;
    for (const char* format : {"Animated PNG", "WebP"}) {
        SCOPED_TRACE(format);
        for (const std::string& name : outputFiles()) fs::remove("output_images/" + name);
        ModalScript script({[&](QDialog* shown) {
            LoopDialog* d = loopDialog(shown);
            ASSERT_NE(d, nullptr);
            test_support::pick(d->kind, "cycle");
            test_support::typeInto(d->frames, F);
            test_support::pick(d->fps, "12");
            test_support::typeInto(d->side, SIDE);
            test_support::pick(d->format, format);
            click(d->exportButton);
        }});
        EXPECT_EQ(stderrOf([&] { key(Qt::Key_L, Qt::ShiftModifier); }), "");
        const std::string text = copied();
        ASSERT_NE(text.find(";palette=1;cycle="), std::string::npos) << text;
        const std::vector<std::string> files = outputFiles();
        ASSERT_EQ(files.size(), 1u);
        const std::string bytes = test_support::readFile("output_images/" + files[0]);
        std::vector<image_util::Picture> frames;
        if (files[0].ends_with(".png")) {
            for (loop_check::ApngFrame& f : loop_check::readApng(bytes).decoded) frames.push_back(f.picture);
        } else {
            ASSERT_TRUE(files[0].ends_with(".webp")) << files[0];
            frames = loop_check::readWebp(bytes).pictures;
        }
        ASSERT_EQ(frames.size(), std::size_t(F));
        for (int k = 0; k < F; ++k) {
            const image_util::Picture want =
                renderPixels("--view " + quoted(text) + " --loop cycle --loop-frame " + std::to_string(k) + "/" +
                             std::to_string(F) + " --size " + std::to_string(SIDE));
            EXPECT_EQ(frames[std::size_t(k)].rgb, want.rgb) << "frame " << k;
            if (k > 0) {
                EXPECT_NE(frames[std::size_t(k)].rgb, frames[0].rgb) << "frame " << k;
            }
        }
    }
}

namespace {

// The same window, restarted in the same folder as the program is: the
// history saved as closing the window saves it, then start-up and a new
// window.
class PaletteRestarts : public PaletteOutputs {
protected:
    void restart() {
        save_history_if_changed(*w);
        w.reset();
        quorvane::start_up();
        w = quorvane::build_window();
        w->root->show();
        w->root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
    }
    QImage shown() const { return w->image->pixmap().toImage().convertToFormat(QImage::Format_RGB888); }
    // The command line's picture of `text` at the display size, with the
    // window's grid and thresholding.
    QImage rendered(const std::string& text) {
        image_util::Picture p = renderPixels("--view " + quoted(text) + " --size 800" +
                                             (w->thresholdCheck->isChecked() ? " --threshold" : ""));
        if (w->gridCheck->isChecked()) drawLineGridInMemory(p);
        return QImage(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888).copy();
    }
    void expectShowing(const std::string& text) {
        EXPECT_EQ(copied(), text);
        EXPECT_TRUE(shown() == rendered(text)) << text;
    }
    SheetWidget* sheet() const { return w->library->sheet; }
};

}  // namespace

// Ctrl+O brings back a saved picture's view with its own palette and cycle
// offset (a number's or a file's colours), whatever palette is chosen; a
// picture saved in the colours as drawn comes back in none.
TEST_F(PaletteRestarts, CtrlOBringsBackTheSavedPalette) {
    click(w->zoomButtons[4]);
    key(Qt::Key_P);
    key(Qt::Key_P);
    turnAWhile();
    key(Qt::Key_S);
    const std::string turned = copied();
    ASSERT_NE(turned.find(";palette=2;cycle="), std::string::npos) << turned;
    choosePaletteFile("warm.map", "255 136 0\n0 68 170\n");
    key(Qt::Key_S);
    const std::string file = copied();
    ASSERT_NE(file.find(";palette=ff8800.0044aa"), std::string::npos) << file;
    key(Qt::Key_D);
    key(Qt::Key_S);
    const std::string plain = copied();
    ASSERT_EQ(plain.find(';'), std::string::npos) << plain;
    const std::vector<std::string> saved = outputFiles();
    ASSERT_EQ(saved.size(), 3u);
    // Each saved picture opened with another palette chosen.
    for (const std::string& text : {turned, file, plain}) {
        SCOPED_TRACE(text);
        key(Qt::Key_P);
        const std::string name = pictureFileStem(image_util::parseViewText(text)) + ".png";
        ASSERT_TRUE(fs::exists("output_images/" + name)) << name;
        w->chooseFile = [name] { return QString::fromStdString("output_images/" + name); };
        key(Qt::Key_O, Qt::ControlModifier);
        expectShowing(text);
    }
}

// K keeps the view with its palette; after a restart the kept sheet shows
// each kept view in its own palette and a click goes to it, palette and
// all. The history file keeps each view with its palette, and Back and
// Forward walk the last run's views shown in the palette chosen now, as
// they show them thresholded or not as the check button is now: after a
// restart, in none until one is chosen.
TEST_F(PaletteRestarts, KeptViewsAndTheHistoryAfterARestart) {
    click(w->zoomButtons[4]);
    key(Qt::Key_P);
    key(Qt::Key_K);
    const std::string kept1 = copied();
    turnAWhile();
    key(Qt::Key_K);
    const std::string kept2 = copied();
    ASSERT_NE(kept1, kept2);
    click(w->zoomButtons[0]);
    const std::string last = copied();
    ASSERT_NE(last.find(";palette=1;cycle="), std::string::npos) << last;
    restart();
    const std::string start = copied();
    EXPECT_EQ(start.find(';'), std::string::npos) << start;  // the start values, no palette
    const SavedHistory saved = loadHistory(HISTORY_FILE).history;
    ASSERT_FALSE(saved.steps.empty());
    EXPECT_EQ(image_util::viewText(saved.steps.back()), last);
    key(Qt::Key_Backspace);
    expectShowing(last.substr(0, last.find(';')));
    // In a palette chosen now, the same view in it.
    key(Qt::Key_P);
    key(Qt::Key_P);
    expectShowing(last.substr(0, last.find(';')) + ";palette=2");
    key(Qt::Key_Backspace, Qt::ShiftModifier);  // Forward
    expectShowing(start + ";palette=2");

    key(Qt::Key_K, Qt::ShiftModifier);
    ASSERT_TRUE(sheet_open(*w));
    ASSERT_EQ(sheet()->filledCells(), 2);
    const std::string size = std::to_string(image_util::SHEET_CELL_SIZE);
    for (const auto& [cell, text] : {std::pair{0, kept2}, std::pair{1, kept1}}) {
        SCOPED_TRACE(text);
        QTest::mouseMove(sheet(), SheetWidget::cellCentre(cell) + QPoint(1, 1));
        QTest::mouseMove(sheet(), SheetWidget::cellCentre(cell));
        EXPECT_EQ(sheet()->captionLabel()->text().toStdString(), text);
        const image_util::Picture p = renderPixels("--view " + quoted(text) + " --size " + size);
        EXPECT_TRUE(sheet()->cellImage(cell).convertToFormat(QImage::Format_RGB888) ==
                    QImage(p.rgb.data(), p.width, p.height, p.width * 3, QImage::Format_RGB888));
    }
    QTest::mouseClick(sheet(), Qt::LeftButton, Qt::NoModifier, SheetWidget::cellCentre(0));
    expectShowing(kept2);
}
