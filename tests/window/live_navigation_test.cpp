// Live navigation on the real window (Qt's offscreen platform): wheel
// turns, drags and keys sent to the picture's widget, each settled view
// compared byte for byte with the renderer's picture of it.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "engine.hpp"
#include "frame_renderer.hpp"
#include "filters.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "live_window.hpp"
#include "navigation.hpp"
#include "number_text.hpp"
#include "sheet_widget.hpp"
#include "subdivide.hpp"
#include "supersample.hpp"

using namespace quorvane;
using image_util::SeedView;
using image_util::ZoomWindow;

namespace {

// The picture of `window` at width x height as the command-line renderer
// computes it, thresholded and with the window's grid lines as asked.
QImage expectedPicture(double seed, const ZoomWindow& window, int width, int height, bool thresholded, bool grid) {
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(seed, width, height, window, rng);
    if (thresholded) image_util::thresholdPixels(p);
    QImage out = QImage(p.rgb.data(), width, height, width * 3, QImage::Format_RGB888).copy();
    if (grid)
        for (int at : {width / 3, 2 * width / 3})
            for (int i = 0; i < width; ++i) {
                out.setPixel(at, i, qRgb(255, 255, 255));
                out.setPixel(i, at, qRgb(255, 255, 255));
            }
    return out;
}

// One step of a gesture on the picture.
struct Step {
    enum Kind { Wheel, Drag, Key } kind;
    QPointF at{};         // wheel: pointer; drag: where it starts
    int delta = 0;        // wheel: angle delta
    QPointF to{};         // drag: where it ends
    int key = 0;          // key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

Step wheel(double x, double y, int delta, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return {Step::Wheel, {x, y}, delta, {}, 0, m};
}
Step drag(double x0, double y0, double x1, double y1) { return {Step::Drag, {x0, y0}, 0, {x1, y1}, 0, {}}; }
Step keyStep(int k) { return {Step::Key, {}, 0, {}, k, {}}; }

class LiveNavigationTest : public live_window::LiveWindow {
protected:
    void SetUp() override {
        LiveWindow::SetUp();
        w->root->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w->root.get()));
    }

    void send(QWidget* target, QEvent& event) { QApplication::sendEvent(target, &event); }

    void wheelAt(QWidget* target, QPointF at, int delta, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, m, Qt::NoScrollPhase,
                          false);
        send(target, event);
    }
    void mouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        send(target, event);
    }
    // A drag in `moves` steps, each followed by a turn of the event loop.
    void dragOn(QWidget* target, QPointF from, QPointF to, int moves = 8) {
        mouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= moves; ++i) {
            mouse(target, QEvent::MouseMove, from + (to - from) * (static_cast<double>(i) / moves), Qt::LeftButton);
            QApplication::processEvents();
        }
        mouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    void perform(const Step& s, QWidget* target = nullptr) {
        if (!target) target = w->image;
        switch (s.kind) {
            case Step::Wheel: wheelAt(target, s.at, s.delta, s.modifiers); break;
            case Step::Drag: dragOn(target, s.at, s.to); break;
            case Step::Key:
                QTest::keyClick(target == w->image ? w->root.get() : target, static_cast<Qt::Key>(s.key), s.modifiers);
                break;
        }
        QApplication::processEvents();
    }
    // Waits until the gesture has settled and every frame asked for is on
    // screen.
    void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->idle(); }, 30000)) << "never settled"; }

    std::string info() const {
        return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : "<hidden>";
    }
    SeedView stored() const {
        return {image_util::parseFiniteDouble(quorvane::readState("current_seed"), "seed"), getZoom()};
    }
    // The screen and the scratch image are the renderer's picture of the
    // stored view with the filters the check buttons ask for.
    void expectScreenShowsStoredView(const std::string& what) {
        const SeedView view = stored();
        const QImage want = expectedPicture(view.seed, view.window, 800, 800, w->thresholdCheck->isChecked(),
                                            w->gridCheck->isChecked());
        EXPECT_TRUE(shown() == want) << what << ": the screen is not the render of " << image_util::viewText(view);
        EXPECT_TRUE(scratch() == want) << what << ": the scratch image is not the render of "
                                       << image_util::viewText(view);
        EXPECT_EQ(w->history.current(), view) << what;
        EXPECT_FALSE(w->errorOverlay->isVisible()) << what << ": " << w->errorOverlay->text().toStdString();
    }
};

}  // namespace

TEST_F(LiveNavigationTest, EverySettledGestureShowsTheRenderersPictureOfItsView) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool thresholded;
        // What the view must have become, from the view before.
        std::function<void(const ZoomWindow& before, const ZoomWindow& after)> check;
    };
    const auto extent = [](const ZoomWindow& v) { return v.second.col - v.first.col; };
    const Case cases[] = {
        {"three notches in at the pointer",
         {wheel(200, 300, 120), wheel(200, 300, 120), wheel(200, 300, 120)},
         false,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             EXPECT_NEAR(extent(a), extent(b) * std::pow(2.0, -0.75), 1e-12);
             const auto p = [](const ZoomWindow& v) { return image_util::pointAt(v, 800, 800, 200, 300); };
             EXPECT_NEAR(p(a).row, p(b).row, 1e-12);
             EXPECT_NEAR(p(a).col, p(b).col, 1e-12);
         }},
        {"out past the full window",
         {wheel(600, 100, -120), wheel(600, 100, -240), wheel(600, 100, -360)},
         false,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             EXPECT_NEAR(extent(a), extent(b) * std::pow(2.0, 1.5), 1e-12);
         }},
        {"touchpad eighths and Ctrl",
         {wheel(400, 400, 15), wheel(400, 400, 15), wheel(400, 400, 30), wheel(400, 400, 60),
          wheel(400, 400, 120, Qt::ControlModifier), wheel(400, 400, 120, Qt::ControlModifier)},
         false,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             EXPECT_NEAR(extent(a), extent(b) * std::pow(2.0, -0.25 - 0.125), 1e-12);
         }},
        {"drag",
         {drag(400, 400, 250, 520)},
         false,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             // The grabbed point moved with the pointer: the view went the
             // other way, by the pixels' worth of the plane.
             const double step = extent(b) / 799;
             EXPECT_NEAR(a.first.col - b.first.col, 150 * step, 1e-9);
             EXPECT_NEAR(a.first.row - b.first.row, -120 * step, 1e-9);
             EXPECT_NEAR(extent(a), extent(b), 1e-12);
         }},
        {"keys",
         {keyStep(Qt::Key_Plus), keyStep(Qt::Key_Equal), keyStep(Qt::Key_Right), keyStep(Qt::Key_Down), keyStep(Qt::Key_Minus)},
         true,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             EXPECT_NEAR(extent(a), extent(b) / std::sqrt(2.0), 1e-12);
             // A tenth of the width after the two zooms in, right and down.
             EXPECT_NEAR((a.first.col + a.second.col) / 2, (b.first.col + b.second.col) / 2 + extent(b) / 2 / 10, 1e-12);
             EXPECT_NEAR((a.first.row + a.second.row) / 2, (b.first.row + b.second.row) / 2 + extent(b) / 2 / 10, 1e-12);
         }},
        {"zoom and drag in one gesture, thresholded",
         {wheel(100, 700, 240), drag(300, 300, 500, 310), wheel(500, 310, -120)},
         true,
         [&](const ZoomWindow& b, const ZoomWindow& a) {
             EXPECT_NEAR(extent(a), extent(b) * std::pow(2.0, -0.25), 1e-12);
         }},
        {"Home", {keyStep(Qt::Key_Home)}, false, [&](const ZoomWindow&, const ZoomWindow& a) {
             EXPECT_EQ(a, image_util::FULL_WINDOW);
         }},
    };
    click(w->zoomButtons[4]);  // start inside: the centre ninth
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (w->thresholdCheck->isChecked() != c.thresholded) click(w->thresholdCheck);
        const SeedView before = stored();
        const std::size_t steps = w->history.size();
        for (const Step& s : c.steps) perform(s);
        settle();
        const SeedView after = stored();
        EXPECT_EQ(after.seed, before.seed);
        c.check(before.window, after.window);
        EXPECT_EQ(w->history.size(), steps + 1) << "one history step for the whole gesture";
        expectScreenShowsStoredView(c.name);
    }
}

TEST_F(LiveNavigationTest, AStillClickOrOneThatMovesLessThanTheDragDistanceZoomsIntoItsNinth) {
    QTest::mouseClick(w->image, Qt::LeftButton, {}, QPoint(700, 100));
    EXPECT_EQ(getZoom(), (ZoomWindow{{0, 6}, {3, 9}}));
    EXPECT_EQ(readState("zoom_choice"), "2");
    expectScreenShowsStoredView("still click");
    // A press and release that moves a little less than the drag distance.
    const double small = QApplication::startDragDistance() - 1;
    dragOn(w->image, {100, 700}, {100 + small / 2, 700 - small / 2}, 3);
    settle();
    EXPECT_EQ(getZoom(), image_util::make9Grid({0, 6}, {3, 9})[6]);
    expectScreenShowsStoredView("small move");
    EXPECT_EQ(w->history.size(), 3u);
}

// A bred view navigated by wheel, drag and keys shows its genome's tree in
// every settled view, and the settled view keeps the genome.
TEST_F(LiveNavigationTest, ABredViewIsNavigatedAsItsGenomesTree) {
    QGuiApplication::clipboard()->setText("62.9~3@3,3,6,6");
    QTest::keyClick(w->root.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(w->history.current().genome, "62.9~3");
    for (int i = 0; i < 3; ++i) wheelAt(w->image, {500, 250}, 120);
    dragOn(w->image, {500, 250}, {420, 300});
    settle();
    QTest::keyClick(w->root.get(), Qt::Key_Plus);
    settle();
    const SeedView view = w->history.current();
    EXPECT_EQ(view.genome, "62.9~3");
    EXPECT_EQ(view.seed, 62.9);
    EXPECT_EQ(stored().window, view.window);
    EXPECT_NE(view.window, (ZoomWindow{{3, 3}, {6, 6}}));
    image_util::Mt19937 rng;
    image_util::Picture p = image_util::engineRender(view, 800, 800, rng);
    if (w->gridCheck->isChecked()) drawLineGridInMemory(p);
    const QImage want = QImage(p.rgb.data(), 800, 800, 800 * 3, QImage::Format_RGB888).copy();
    EXPECT_TRUE(shown() == want) << "the screen is not the bred tree's picture";
    EXPECT_TRUE(scratch() == want) << "the scratch image is not the bred tree's picture";
}

TEST_F(LiveNavigationTest, AGestureIsOneHistoryStepAndBackReturnsToTheViewBefore) {
    click(w->zoomButtons[0]);
    const SeedView before = stored();
    const std::size_t steps = w->history.size();
    // Notches in quick succession, as a wheel sends them: one gesture.
    for (int i = 0; i < 12; ++i) wheelAt(w->image, {500, 250}, i % 3 == 2 ? -120 : 120);
    dragOn(w->image, {500, 250}, {420, 300});
    settle();
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_NE(stored(), before);
    const SeedView gesture = stored();
    expectScreenShowsStoredView("after the gesture");
    QTest::keyClick(w->root.get(), Qt::Key_Backspace);
    EXPECT_EQ(stored(), before);
    expectScreenShowsStoredView("Back");
    QTest::keyClick(w->root.get(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(stored().window, image_util::FULL_WINDOW);
    QTest::keyClick(w->root.get(), Qt::Key_Right, Qt::AltModifier);
    QTest::keyClick(w->root.get(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(stored(), gesture) << "Forward returns to the gesture's view";
    // Two gestures apart in time are two steps.
    perform(wheel(100, 100, 120));
    settle();
    perform(wheel(100, 100, 120));
    settle();
    EXPECT_EQ(w->history.size(), steps + 3);
}

TEST_F(LiveNavigationTest, AnActionDuringAGestureStartsFromTheViewOnScreen) {
    // A click into a ninth before the gesture has settled zooms into the
    // ninth of the view on screen.
    perform(wheel(400, 400, -480));  // out: the window doubles
    ASSERT_TRUE(w->live->moving());
    const ZoomWindow moving = w->live->moving()->window;
    QTest::mouseClick(w->image, Qt::LeftButton, {}, QPoint(10, 790));
    EXPECT_EQ(getZoom(), image_util::make9Grid(moving.first, moving.second)[6]);
    settle();
    expectScreenShowsStoredView("click during a gesture");
    // Ctrl+C during a gesture copies the view on screen.
    perform(keyStep(Qt::Key_Minus));
    ASSERT_TRUE(w->live->moving());
    const SeedView onScreen = *w->live->moving();
    QTest::keyClick(w->root.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), image_util::viewText(onScreen));
    EXPECT_EQ(stored(), onScreen);
    settle();
    expectScreenShowsStoredView("copy during a gesture");
}

TEST_F(LiveNavigationTest, FarOutFarAwayAndDeepInWithoutErrors) {
    const std::string errors = live_window::stderrOf([&] {
        // Out, far past the full window, until the numbers end.
        for (int i = 0; i < 4200 && info() != image_util::BEYOND_RANGE; ++i) wheelAt(w->image, {400, 400}, -120 * 8);
        settle();
        EXPECT_EQ(info(), image_util::BEYOND_RANGE);
        EXPECT_TRUE(std::isfinite(getZoom().second.col - getZoom().first.col));
        EXPECT_GT(getZoom().second.col - getZoom().first.col, 1e300);
        expectScreenShowsStoredView("zoomed out to the end of the numbers");

        // Home, then far away to one side.
        QTest::keyClick(w->root.get(), Qt::Key_Home);
        for (int i = 0; i < 300; ++i) QTest::keyClick(w->root.get(), Qt::Key_Right);
        settle();
        EXPECT_NEAR(getZoom().first.col, 300 * 0.9, 1e-9);
        expectScreenShowsStoredView("panned far to the right");
        dragOn(w->image, {790, 10}, {10, 790}, 30);
        settle();
        expectScreenShowsStoredView("dragged further");

        // In at a point until the corners can no longer be told apart.
        int notches = 0;
        for (; notches < 2000 && info() != image_util::CANNOT_ZOOM_FURTHER; ++notches) wheelAt(w->image, {123, 456}, 120);
        settle();
        EXPECT_LT(notches, 2000);
        EXPECT_EQ(info(), image_util::CANNOT_ZOOM_FURTHER);
        const ZoomWindow deep = getZoom();
        EXPECT_NE(deep.first.row, deep.second.row);
        EXPECT_NE(deep.first.col, deep.second.col);
        expectScreenShowsStoredView("zoomed in to the limit");
        // Further notches change nothing, and neither does a zoom button.
        wheelAt(w->image, {123, 456}, 120);
        settle();
        EXPECT_EQ(getZoom(), deep);
    });
    EXPECT_EQ(errors, "");
}

TEST_F(LiveNavigationTest, TheSmoothPreviewShowsWhatASupersampledSaveGivesWithAMark) {
    click(w->zoomButtons[8]);
    // Off, the exact picture is marked so.
    ASSERT_TRUE(w->live->mark()->isVisible());
    EXPECT_EQ(w->live->mark()->text().toStdString(), "exact");
    QTest::keyClick(w->root.get(), Qt::Key_A);
    settle();
    ASSERT_TRUE(w->live->mark()->isVisible());
    EXPECT_EQ(w->live->mark()->text().toStdString(), "smooth 2\u00d72");
    const auto smoothPicture = [&] {
        const SeedView view = stored();
        image_util::Mt19937 rng;
        const image_util::BandSource bands =
            image_util::viewBands(view, 800, {w->thresholdCheck->isChecked(), 2}, rng);
        image_util::Picture p{800, 800, std::vector<std::uint8_t>(800 * 800 * 3)};
        bands(0, 800, p.rgb.data());
        drawLineGridInMemory(p);
        return QImage(p.rgb.data(), 800, 800, 2400, QImage::Format_RGB888).copy();
    };
    EXPECT_TRUE(shown() == smoothPicture());
    // The scratch image stays the exact picture.
    const SeedView view = stored();
    EXPECT_TRUE(scratch() == expectedPicture(view.seed, view.window, 800, 800, false, true));
    // Moving shows exact frames; the settled view is refined again.
    perform(wheel(300, 300, 120));
    EXPECT_EQ(w->live->mark()->text().toStdString(), "exact");
    settle();
    EXPECT_EQ(w->live->mark()->text().toStdString(), "smooth 2\u00d72");
    EXPECT_TRUE(shown() == smoothPicture());
    // Thresholding refines the thresholded picture.
    click(w->thresholdCheck);
    settle();
    EXPECT_TRUE(shown() == smoothPicture());
    // Off: the exact frame again.
    QTest::keyClick(w->root.get(), Qt::Key_A);
    settle();
    EXPECT_TRUE(w->live->mark()->isVisible());
    EXPECT_EQ(w->live->mark()->text().toStdString(), "exact");
    expectScreenShowsStoredView("smooth preview off");
}

TEST_F(LiveNavigationTest, FullScreenShowsAWiderWindowAtDevicePixelsAndLeavesTheWindowAsItWas) {
    click(w->zoomButtons[4]);
    const QRect windowGeometry = w->root->geometry();
    QTest::keyClick(w->root.get(), Qt::Key_F11);
    FullScreenView* full = w->live->fullScreenView();
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
    settle();
    // The whole screen, at its device pixels.
    EXPECT_EQ(full->deviceSize(), full->screen()->geometry().size() * full->devicePixelRatioF());
    EXPECT_TRUE(full->isFullScreen());
    // Qt's offscreen screen is square: a wide screen's frame is made by
    // giving the view a wide size.
    full->showNormal();
    full->resize(1200, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return full->deviceSize() == QSize(1200, 700); }));
    settle();
    const QSize size = full->deviceSize();
    const auto expectFullFrame = [&](const char* what) {
        const SeedView view = w->live->onScreen();
        const ZoomWindow wide = image_util::widenedWindow(view.window, size.width(), size.height());
        const QImage frame = full->frame().convertToFormat(QImage::Format_RGB888);
        EXPECT_EQ(frame.size(), size) << what;
        EXPECT_TRUE(frame == expectedPicture(view.seed, wide, size.width(), size.height(), false, false)) << what;
    };
    expectFullFrame("entering full screen");
    // Navigation works there too, and settles into the state file.
    const SeedView before = stored();
    perform(wheel(size.width() / 2.0, size.height() / 2.0, 240), full);
    perform(drag(100, 100, 160, 90), full);
    settle();
    EXPECT_NE(stored(), before);
    expectFullFrame("after a gesture");
    expectScreenShowsStoredView("scratch image of a full-screen gesture");
    // Keys go to the full-screen view.
    perform(keyStep(Qt::Key_Minus), full);
    settle();
    expectFullFrame("after -");
    // A still click zooms into the ninth of the view under it; beside the
    // view, on a wider frame, there is none.
    const SeedView beforeClick = stored();
    QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(size.width() / 2, size.height() / 2));
    settle();
    EXPECT_EQ(stored().window, image_util::make9Grid(beforeClick.window.first, beforeClick.window.second)[4]);
    expectFullFrame("after a click into the centre ninth");
    const SeedView beforeSide = stored();
    QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(3, size.height() / 2));
    settle();
    EXPECT_EQ(stored(), beforeSide);
    // Digits, Back and Forward keep their meaning there.
    const SeedView beforeDigit = stored();
    QTest::keyClick(full, Qt::Key_1);
    settle();
    EXPECT_EQ(stored().window, image_util::make9Grid(beforeDigit.window.first, beforeDigit.window.second)[0]);
    expectFullFrame("after 1");
    QTest::keyClick(full, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(stored(), beforeDigit);
    expectFullFrame("after Back");
    QTest::keyClick(full, Qt::Key_Right, Qt::AltModifier);
    settle();
    EXPECT_EQ(stored().window, image_util::make9Grid(beforeDigit.window.first, beforeDigit.window.second)[0]);
    QTest::mouseClick(full, Qt::RightButton, {}, QPoint(50, 50));
    settle();
    EXPECT_EQ(stored(), beforeDigit);
    QTest::keyClick(full, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->fullScreenView() == nullptr; }));
    settle();
    EXPECT_EQ(w->root->geometry(), windowGeometry);
    EXPECT_EQ(w->root->size(), QSize(800, 900));
    expectScreenShowsStoredView("back in the window");
    // F11 leaves it too, and so does closing it from the desktop.
    QTest::keyClick(w->root.get(), Qt::Key_F11);
    ASSERT_NE(w->live->fullScreenView(), nullptr);
    QTest::keyClick(w->live->fullScreenView(), Qt::Key_F11);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->fullScreenView() == nullptr; }));
    QTest::keyClick(w->root.get(), Qt::Key_F11);
    ASSERT_NE(w->live->fullScreenView(), nullptr);
    w->live->fullScreenView()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->fullScreenView() == nullptr; }));
    settle();
    expectScreenShowsStoredView("closed from the desktop");
}

TEST_F(LiveNavigationTest, TheHelpPanelListsTheNavigationKeys) {
    for (const char* k : {"wheel", "Ctrl+wheel", "drag", "+ or =", "arrow keys", "Home", "<td>A</td>", "F11"})
        EXPECT_TRUE(w->helpPanel->text().contains(QString::fromUtf8(k))) << k;
}

// Full screen holds the window's own actions: every key means there what it
// means in the window, and a portrait frame shows the window a poster of
// that shape shows (the longer side, here the rows, widened).
TEST_F(LiveNavigationTest, FullScreenTakesTheWindowsKeysAndAPortraitFrameIsTheWidenedView) {
    QTest::keyClick(w->root.get(), Qt::Key_F11);
    FullScreenView* full = w->live->fullScreenView();
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(full));
    full->showNormal();
    full->resize(600, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return full->deviceSize() == QSize(600, 900); }));
    settle();
    const QSize size = full->deviceSize();
    const auto expectFullFrame = [&](const std::string& what) {
        const SeedView view = w->live->onScreen();
        const ZoomWindow widened = image_util::widenedWindow(view.window, size.width(), size.height());
        // Portrait: the columns are the view's, the rows widened about its centre.
        EXPECT_EQ(widened.first.col, view.window.first.col) << what;
        EXPECT_GT(std::fabs(widened.second.row - widened.first.row),
                  std::fabs(view.window.second.row - view.window.first.row)) << what;
        const QImage frame = full->frame().convertToFormat(QImage::Format_RGB888);
        EXPECT_EQ(frame.size(), size) << what;
        EXPECT_TRUE(frame == expectedPicture(view.seed, widened, size.width(), size.height(),
                                             w->thresholdCheck->isChecked(), false))
            << what << ": the frame is not the render of the widened " << image_util::viewText(view);
    };
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        ASSERT_EQ(w->live->fullScreenView(), full) << "left full screen";
        test_support::finishing(*w, [&] { QTest::keyClick(full, k, m); });
        settle();
    };
    click(w->zoomButtons[4]);
    settle();
    expectFullFrame("a zoomed view");

    // N draws a new seed and shows its whole picture there.
    const SeedView beforeNew = stored();
    key(Qt::Key_N);
    EXPECT_NE(stored().seed, beforeNew.seed);
    EXPECT_EQ(stored().window, image_util::FULL_WINDOW);
    expectFullFrame("after N");
    expectScreenShowsStoredView("the window's picture after N in full screen");
    EXPECT_TRUE(full->strip()->text().contains(QString::fromStdString(image_util::NumberText(stored().seed))))
        << full->strip()->text().toStdString();

    // T and G toggle the check buttons; the frame is thresholded, the
    // window's picture has the grid or not.
    struct Toggle {
        Qt::Key key;
        QCheckBox* check;
        std::string name;
    };
    for (const Toggle& t : {Toggle{Qt::Key_T, w->thresholdCheck, "T"}, Toggle{Qt::Key_G, w->gridCheck, "G"},
                            Toggle{Qt::Key_T, w->thresholdCheck, "T again"}}) {
        const bool before = t.check->isChecked();
        key(t.key);
        EXPECT_NE(t.check->isChecked(), before) << t.name;
        expectFullFrame("after " + t.name);
        expectScreenShowsStoredView("the window's picture after " + t.name);
    }

    // S saves the view at the output size and says so along the bottom.
    const std::string saved = w->explorer.output(".png").path;
    ASSERT_FALSE(std::filesystem::exists(saved));
    key(Qt::Key_S);
    EXPECT_TRUE(std::filesystem::exists(saved)) << saved;
    EXPECT_TRUE(full->strip()->text().startsWith("Saved ")) << full->strip()->text().toStdString();

    // K keeps the view.
    const std::size_t kept = w->library->kept.views().size();
    key(Qt::Key_K);
    EXPECT_EQ(w->library->kept.views().size(), kept + 1);

    // F1 shows full screen's help panel, listing the command table's keys;
    // Esc closes it and stays; Esc again goes back to the window.
    EXPECT_FALSE(full->helpPanel()->isVisible());
    key(Qt::Key_F1);
    ASSERT_TRUE(full->helpPanel()->isVisible());
    EXPECT_EQ(full->helpPanel()->text(), QString::fromStdString(helpPanelHtml()));
    EXPECT_EQ(full->helpPanel()->text(), w->helpPanel->text());
    key(Qt::Key_Escape);
    EXPECT_FALSE(full->helpPanel()->isVisible());
    ASSERT_EQ(w->live->fullScreenView(), full) << "Esc with the help shown left full screen";
    key(Qt::Key_F1);
    ASSERT_TRUE(full->helpPanel()->isVisible());
    key(Qt::Key_Minus);  // any other key closes it
    EXPECT_FALSE(full->helpPanel()->isVisible());
    expectFullFrame("after - with the help shown");

    // Shift+K opens the kept sheet, in the window.
    QTest::keyClick(full, Qt::Key_K, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->live->fullScreenView() == nullptr; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet_open(*w); }));
    EXPECT_TRUE(w->library->sheet->isVisible());
    EXPECT_EQ(w->library->sheet->filledCells(), static_cast<int>(kept + 1));
}
