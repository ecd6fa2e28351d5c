// The window at other sizes than the one it opens at: the picture area
// follows it and shows the view widened as posters and full screen do, each
// frame checked against the command-line renderer; the controls keep their
// arrangement; every control says what it does; the corner mark and the
// sheet's title show whole and leave what is under them readable.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <string>

#include "commands.hpp"
#include "geometry.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "live_window.hpp"
#include "number_text.hpp"
#include "sheet_widget.hpp"
#include "state_file.hpp"
#include "subdivide.hpp"
#include "view_texts.hpp"

using namespace quorvane;
using image_util::SeedView;

namespace {

QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

// White lines at the thirds of the view within a frame that shows it
// widened: the view fills the shorter side, centred along the longer.
void drawViewGrid(QImage& frame) {
    const int side = std::min(frame.width(), frame.height());
    const int left = (frame.width() - side) / 2, top = (frame.height() - side) / 2;
    for (int at : {side / 3, 2 * side / 3}) {
        for (int y = 0; y < frame.height(); ++y) frame.setPixel(left + at, y, qRgb(255, 255, 255));
        for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, top + at, qRgb(255, 255, 255));
    }
}

class WindowLayoutTest : public live_window::LiveWindow {
protected:
    void SetUp() override {
        LiveWindow::SetUp();
        w->root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
    }

    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->idle(); }, 30000)) << "never settled"; }

    SeedView stored() const {
        return {image_util::parseFiniteDouble(readState("current_seed"), "seed"), getZoom()};
    }

    // Resizes the window and waits for the frame at the picture area's size.
    void resizeTo(QSize size) {
        w->root->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->root->size() == size; }));
        settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->image->pixmap().size() == picture_frame(*w); }, 30000))
            << "no frame of the picture area's size";
    }

    // What `quorvane-render --view TEXT --size WxH` writes for the stored
    // view at the picture area's size, with the grid the window draws.
    QImage rendered() {
        const QSize size = picture_frame(*w);
        const std::string out = (dir.path() / "expected.png").string();
        const std::string command = std::string(QUORVANE_RENDER_PATH) + " --view " +
                                    image_util::viewText(stored()) + " --size " + std::to_string(size.width()) +
                                    "x" + std::to_string(size.height()) +
                                    (w->thresholdCheck->isChecked() ? " --threshold" : "") + " -o " + out +
                                    " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        QImage picture = rgb(QImage(QString::fromStdString(out)));
        if (w->gridCheck->isChecked()) drawViewGrid(picture);
        return picture;
    }

    // The screen is the renderer's picture of the stored view at the
    // area's size; the scratch image stays its 800 x 800 picture.
    void expectShowsStoredView(const std::string& what) {
        const QImage want = rendered();
        EXPECT_EQ(shown().size(), picture_frame(*w)) << what;
        EXPECT_TRUE(shown() == want) << what << ": the screen is not the render of the widened "
                                     << image_util::viewText(stored());
        EXPECT_EQ(w->history.current(), stored()) << what;
        const std::string out = (dir.path() / "square.png").string();
        const std::string command = std::string(QUORVANE_RENDER_PATH) + " --view " +
                                    image_util::viewText(stored()) + " --size 800" +
                                    (w->thresholdCheck->isChecked() ? " --threshold" : "") + " -o " + out +
                                    " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        QImage square = rgb(QImage(QString::fromStdString(out)));
        if (w->gridCheck->isChecked()) drawViewGrid(square);
        EXPECT_TRUE(scratch() == square) << what << ": the scratch image is not the 800 x 800 render";
        EXPECT_FALSE(w->errorOverlay->isVisible()) << what << ": " << w->errorOverlay->text().toStdString();
    }

    // Every control below the picture, at its place moved by `shift`, and
    // wholly inside the window below the picture area.
    void expectControlsShiftedBy(QPoint shift, const std::string& what) {
        ASSERT_FALSE(w->belowPicture.empty());
        const QRect window = w->root->rect();
        for (const auto& [control, at] : w->belowPicture) {
            EXPECT_EQ(control->pos(), at + shift) << what << ": " << control->metaObject()->className();
            EXPECT_TRUE(window.contains(control->geometry())) << what << ": " << control->metaObject()->className();
            EXPECT_GE(control->y(), w->pictureArea->height()) << what << ": over the picture";
        }
    }
};

}  // namespace

// At the size the window opens at, nothing has moved: the picture area is
// 800 x 800 and each control stands where the fixed layout put it, also
// after the window has been larger and lower and is back at that size.
TEST_F(WindowLayoutTest, ResizingMovesTheControlsTogetherAndBack) {
    ASSERT_EQ(w->root->size(), OPENING_SIZE);
    EXPECT_EQ(w->pictureArea->geometry(), QRect(0, 0, 800, 800));
    EXPECT_EQ(w->newImageButton->pos(), QPoint(274, 827));
    EXPECT_EQ(w->thresholdCheck->pos(), QPoint(10, 828));
    expectControlsShiftedBy({0, 0}, "at the opening size");
    struct Case {
        QSize window;
        QPoint shift;  // of the controls: centred below the picture
    };
    const Case cases[] = {{{1200, 1000}, {200, 100}}, {{802, 640}, {1, -260}}, {{1920, 1080}, {560, 180}},
                          {{800, 900}, {0, 0}}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.window.width()) + " x " + std::to_string(c.window.height());
        resizeTo(c.window);
        EXPECT_EQ(w->pictureArea->geometry(), QRect(0, 0, c.window.width(), c.window.height() - CONTROLS_HEIGHT))
            << what;
        EXPECT_EQ(w->image->geometry(), w->pictureArea->rect()) << what;
        expectControlsShiftedBy(c.shift, what);
        // The zoom buttons stay a block centred below the picture.
        const QPoint a1 = w->zoomButtons[0]->mapTo(w->root.get(), QPoint(0, 0));
        const QPoint c3 = w->zoomButtons[8]->mapTo(w->root.get(), QPoint(w->zoomButtons[8]->width(), 0));
        EXPECT_EQ(a1.x() + c3.x(), c.window.width()) << what;
        EXPECT_EQ(a1.y(), c.window.height() - CONTROLS_HEIGHT) << what;
    }
    EXPECT_EQ(w->newImageButton->pos(), QPoint(274, 827));
}

// Larger, lower and wider: the picture area shows the view widened, with
// the grid at the thirds of the view; the files stay the 800 x 800 picture.
TEST_F(WindowLayoutTest, AResizedPictureIsTheRenderOfTheViewWidened) {
    click(w->zoomButtons[4]);
    for (const QSize size : {QSize(1000, 700), QSize(800, 1100), QSize(1300, 900)}) {
        const std::string what = std::to_string(size.width()) + " x " + std::to_string(size.height());
        resizeTo(size);
        expectShowsStoredView(what);
        EXPECT_EQ(w->live->mark()->geometry().right(), w->pictureArea->width() - 5) << what;
    }
    // Actions, the check buttons and navigation show their views there too.
    click(w->zoomButtons[2]);
    settle();
    expectShowsStoredView("after A3");
    click(w->thresholdCheck);
    settle();
    expectShowsStoredView("thresholded");
    click(w->gridCheck);
    settle();
    expectShowsStoredView("without the grid");
    click(w->newImageButton);
    settle();
    expectShowsStoredView("after New Image");
    QTest::keyClick(w->root.get(), Qt::Key_Minus);
    settle();
    expectShowsStoredView("after -");
    click(w->image, Qt::RightButton);
    settle();
    expectShowsStoredView("after Back");
    // And the opening size again shows the 800 x 800 picture the files hold.
    resizeTo(OPENING_SIZE);
    expectShowsStoredView("back at 800 x 900");
    EXPECT_TRUE(shown() == scratch());
}

// A click zooms into the ninth of the view under the pointer; beside the
// view, in the widened parts, it does nothing.
TEST_F(WindowLayoutTest, AClickOnAWidenedPictureZoomsIntoTheNinthOfTheView) {
    resizeTo({1200, 700});  // a 1200 x 600 area: the view is its middle 600 x 600, from x = 300
    struct Case {
        QPoint at;
        int cell;  // -1: beside the view
    };
    const Case cases[] = {{{300, 5}, 0},    {{310, 10}, 0},    {{599, 300}, 4},    {{500, 599}, 7},
                          {{899, 599}, 8},  {{100, 300}, -1},  {{299, 300}, -1},   {{900, 300}, -1},
                          {{1150, 590}, -1}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.at.x()) + "," + std::to_string(c.at.y());
        resetZoom();
        test_support::finishing(*w, [&] { QTest::mouseClick(w->image, Qt::LeftButton, Qt::NoModifier, c.at); });
        settle();
        EXPECT_EQ(getZoom(), c.cell < 0 ? image_util::FULL_WINDOW
                                        : image_util::make9Grid({0, 0}, {9, 9})[static_cast<std::size_t>(c.cell)])
            << where;
    }
    // The same rule, as the window's pointer uses it, on a square and a
    // portrait frame.
    EXPECT_EQ(view_cell_at({266, 533}, {800, 800}), 3 * 1 + 0);
    EXPECT_EQ(view_cell_at({267, 534}, {800, 800}), 3 * 2 + 1);
    EXPECT_EQ(view_cell_at({10, 99}, {600, 800}), -1);
    EXPECT_EQ(view_cell_at({10, 100}, {600, 800}), 0);
    EXPECT_EQ(view_cell_at({599, 699}, {600, 800}), 8);
    EXPECT_EQ(view_cell_at({599, 700}, {600, 800}), -1);
}

// Where the screen is lower than the window, it opens lower, with all its
// controls on the screen; where it is higher, at 800 x 900.
TEST_F(WindowLayoutTest, TheWindowOpensToFitTheScreen) {
    struct Case {
        QSize available, frameExtra, opening;
    };
    const Case cases[] = {
        {{1920, 1080}, {0, 0}, {800, 900}},   {{1024, 900}, {0, 0}, {800, 900}},
        {{1366, 768}, {0, 0}, {800, 768}},    {{1366, 740}, {2, 30}, {800, 710}},
        {{1280, 600}, {0, 24}, {800, 576}},   {{1024, 200}, {0, 0}, {800, MINIMUM_HEIGHT}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(opening_size(c.available, c.frameExtra), c.opening)
            << c.available.width() << " x " << c.available.height();
    // At the opening size of a 1366 x 768 screen every control is in the
    // window, below the picture, and still works.
    resizeTo(opening_size({1366, 768}));
    expectControlsShiftedBy({0, -132}, "800 x 768");
    click(w->zoomButtons[8]);
    EXPECT_EQ(getZoom(), (image_util::ZoomWindow{{6, 6}, {9, 9}}));
    settle();
    expectShowsStoredView("a lower window");
}

// Every button, check button, list and input says what it does.
TEST_F(WindowLayoutTest, EveryControlHasATooltip) {
    int controls = 0;
    for (QWidget* control : w->root->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control) &&
            !qobject_cast<QLineEdit*>(control))
            continue;
        if (control->parentWidget() && qobject_cast<QComboBox*>(control->parentWidget())) continue;  // the list's own
        ++controls;
        EXPECT_FALSE(control->toolTip().trimmed().isEmpty())
            << control->metaObject()->className() << " \"" << control->property("text").toString().toStdString()
            << "\" has no tooltip";
    }
    EXPECT_GE(controls, 9 + 4 + 1 + 2 + 1) << "zoom buttons, buttons, list, check buttons, view input";
    EXPECT_TRUE(w->folderButton->toolTip().contains("folder"));
    EXPECT_TRUE(w->sizeBox->toolTip().contains("Set Output Resolution"));
}

// The corner mark is as wide as each of its texts, in the corner of the
// picture; with the smooth preview off it marks the exact picture.
TEST_F(WindowLayoutTest, TheCornerMarkShowsEachTextWhole) {
    QLabel* mark = w->live->mark();
    const auto expectWhole = [&](const char* text) {
        ASSERT_TRUE(mark->isVisible()) << text;
        EXPECT_EQ(mark->text(), QString::fromUtf8(text));
        EXPECT_LE(mark->fontMetrics().horizontalAdvance(mark->text()), mark->contentsRect().width()) << text;
        EXPECT_EQ(mark->geometry().right(), w->pictureArea->width() - 5) << text;
        EXPECT_TRUE(w->pictureArea->rect().contains(mark->geometry())) << text;
    };
    expectWhole("exact");
    QTest::keyClick(w->root.get(), Qt::Key_A);
    settle();
    expectWhole("smooth 2\u00d72");
    click(w->zoomButtons[0]);  // the exact frame first, then the smooth one again
    settle();
    expectWhole("smooth 2\u00d72");
    resizeTo({1100, 800});
    expectWhole("smooth 2\u00d72");
    QTest::keyClick(w->root.get(), Qt::Key_A);
    settle();
    expectWhole("exact");
}

// The sheet's title stands clear of every cell's key.
TEST_F(WindowLayoutTest, TheSheetsTitleLeavesEveryKeyVisible) {
    SheetWidget* sheet = w->library->sheet;
    const auto expectKeysClear = [&](const std::string& what) {
        ASSERT_TRUE(sheet->isVisible()) << what;
        const QRect title = sheet->titleLabel()->geometry();
        EXPECT_FALSE(sheet->titleLabel()->text().isEmpty()) << what;
        EXPECT_TRUE(sheet->rect().contains(title)) << what;
        for (int k = 0; k < 16; ++k)
            EXPECT_FALSE(title.intersects(SheetWidget::keyRect(k))) << what << ": covers the key of cell " << k + 1;
    };
    QTest::keyClick(w->root.get(), Qt::Key_K);
    QTest::keyClick(w->root.get(), Qt::Key_K, Qt::ShiftModifier);
    ASSERT_EQ(sheet->filledCells(), 1);
    expectKeysClear("the kept sheet");
    QTest::keyClick(w->root.get(), Qt::Key_Escape);
    test_support::finishing(*w, [&] { QTest::keyClick(w->root.get(), Qt::Key_V); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->filledCells() == 16 && !busy(*w); }, 60000));
    expectKeysClear("the candidate sheet");
}
