// Live navigation in the window: the wheel zooms at the pointer, a drag
// pans, keys zoom, pan and go home, and every frame on screen is exact.
//
// Input only moves a view held here (the navigation model, navigation.hpp)
// and asks the frame renderer (frame_renderer.hpp) for its picture; the
// event loop never waits for a render. Frames arrive by queued calls and
// are shown when they are still the newest. When no navigation input has
// come for SETTLE_MS, and the exact frame of the view is on screen, the
// view settles: it becomes one step of the history, its window is stored
// in the state file and its picture written as the scratch image, as a
// zoom stores them. Any action started meanwhile settles the view first.
//
// With the smooth preview on (A), a settled view is refined to the mean of
// 2 x 2 samples, what --supersample 2 gives; a mark in the corner says
// which picture is shown ("exact" whenever the preview is off). The
// window's picture area and full screen (F11) show the view at their
// device pixels, widened (widenedWindow) where they are not square: a wider
// window of the plane with square pixels on a wide screen.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "frame_renderer.hpp"
#include "view_texts.hpp"

class QCloseEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QPaintEvent;
class QResizeEvent;

namespace quorvane {

struct Window;
class FullScreenView;

// Navigation input that comes within this time belongs to one gesture.
inline constexpr int SETTLE_MS = 300;
// A frame that took longer than one display refresh is followed by frames
// that show a preview first (see FrameRequest::preview).
inline constexpr double REFRESH_MS = 1000.0 / 60;
// Weight of the newest frame in the smoothed frame time.
inline constexpr double FRAME_TIME_SMOOTHING = 0.2;
// The smooth preview's samples per pixel along each side.
inline constexpr int SMOOTH_SUPERSAMPLE = 2;

class LiveNavigation : public QObject {
public:
    explicit LiveNavigation(Window& w);
    ~LiveNavigation() override;

    // Pointer input on the picture (wheel, left press, move, release);
    // true when handled. A left press and release that moves less than the
    // platform's drag distance calls `click` with the press position; in
    // full screen it zooms into the ninth of the view under the pointer.
    bool pointerEvent(QEvent* event, QSize frame, double pixelRatio);
    std::function<void(QPointF)> click;

    // Keys: zoom about the centre, pan by a tenth of the width, the whole
    // picture of the same seed.
    void zoomKey(bool in);
    void panKey(int right, int down);
    void home();
    // In full screen: a click zooms into a ninth, a right click goes back,
    // as in the window.
    void zoomCell(int cell);
    void back();
    // A: the smooth preview on or off.
    void toggleSmooth();
    bool smooth() const { return smooth_; }
    // Full screen on or off, at once. The keys (F11, Esc) and closing the
    // view leave it through leaveFullScreenLater.
    void toggleFullScreen();
    // Leaves full screen once the event that asks for it has been dealt
    // with (leaving deletes the view the event came to), then runs `then`.
    void leaveFullScreenLater(std::function<void()> then = {});
    bool fullScreen() const { return fullScreen_ != nullptr; }
    FullScreenView* fullScreenView() const { return fullScreen_.get(); }

    // Settles a view that is being navigated at once, and drops any frame
    // still to come. Run before every other action.
    void settleNow();
    // After an action has shown a view: refines it when the smooth preview
    // is on.
    void afterAction();

    // The view being navigated, if any (not settled yet).
    const std::optional<image_util::SeedView>& moving() const { return live_; }
    // The view on screen: the one being navigated, else the history's.
    image_util::SeedView onScreen() const;
    // True while nothing is being navigated, rendered or refined.
    bool idle() const { return !live_ && !framePending_; }
    // True while the frame asked for last has not been shown.
    bool framePending() const { return framePending_; }
    // Previews shown so far (a machine that cannot keep up; benchmarks).
    std::uint64_t previewsShown() const { return previewsShown_; }
    // Told of every exact frame once it is on screen (benchmarks).
    std::function<void(const image_util::Frame&)> exactFrameShown;
    // Asks again for the picture on screen at the frame's size (after the
    // full-screen view has changed size).
    void refresh();
    // After the window's picture area has changed size: its frame at the
    // new size, refined again when the smooth preview is on.
    void frameResized();
    // The mark in the top right corner of the picture: "exact" or "smooth
    // 2×2", always whole.
    QLabel* mark() const { return mark_; }
    // Places the mark in the corner of the picture area as it is now.
    void placeMark();

private:
    bool begin();
    void move(const image_util::ZoomWindow& next, bool zoomIn);
    image_util::FrameRequest frameOf(const image_util::SeedView& view) const;
    void request();
    void onFrame(const std::shared_ptr<image_util::Frame>& frame);
    void onSettleTimer();
    void commit(image_util::Picture exact);
    // Commits the exact frame on screen, reporting a failure in the strip.
    void settle();
    void requestSmooth();
    void clickFullScreen(QPointF at, QSize frame);
    void display(const image_util::Picture& picture, bool exactFrame, bool smoothFrame);
    void reportError(const std::string& what);
    // Full screen's strip names the history's view, followed by `more`.
    void sayView(const std::string& more = {});
    void setMark(const char* text);
    QSize frameSize() const;

    Window& w_;
    std::optional<image_util::SeedView> live_;
    // The drag: where the button went down, the view then, whether it has
    // moved beyond the drag distance.
    bool pressed_ = false, dragging_ = false;
    QPointF pressAt_;
    image_util::ZoomWindow dragStart_{};
    std::uint64_t wanted_ = 0;       // the frame of live_ asked for last
    std::uint64_t smoothWanted_ = 0;  // the refinement asked for last
    bool framePending_ = false;       // either has not come yet
    std::optional<image_util::Picture> exact_;  // live_'s exact frame in the window, once here
    bool settleDue_ = false;  // the timer has run out; waiting for the exact frame
    bool smooth_ = false;
    double frameMs_ = 0;  // smoothed time from request to exact frame
    std::uint64_t previewsShown_ = 0;
    QTimer settleTimer_;
    QLabel* mark_ = nullptr;
    std::unique_ptr<FullScreenView> fullScreen_;
    // Last: stopped and joined first, before anything its frames reach.
    std::unique_ptr<image_util::FrameRenderer> renderer_;
};

// The full-screen picture: the frames at the screen's device pixels, with
// the seed and messages along the bottom. Pointer input goes to the
// LiveNavigation; keys start the window's own actions (commands.hpp), which
// it holds as the window does, so every key means there what it means in
// the window; F11 and Esc leave full screen. It has its own help panel (F1).
class FullScreenView : public QWidget {
public:
    explicit FullScreenView(LiveNavigation& navigation);
    // The picture shown, one pixel a device pixel.
    void showFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }
    // The frame size in device pixels.
    QSize deviceSize() const;
    QLabel* strip() const { return strip_; }
    QLabel* helpPanel() const { return help_; }
    void say(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    LiveNavigation& navigation_;
    QImage frame_;
    QLabel* strip_;
    QLabel* help_;
};

}  // namespace quorvane
