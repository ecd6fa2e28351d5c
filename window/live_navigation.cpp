#include "live_navigation.hpp"
#include "colour_cycling.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "actions.hpp"
#include "filters.hpp"
#include "long_work.hpp"
#include "messages.hpp"
#include "navigation.hpp"
#include "number_text.hpp"
#include "random.hpp"
#include "render.hpp"
#include "explorer.hpp"
#include "state_file.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

using image_util::Picture;
using image_util::SeedView;
using image_util::ZoomWindow;

constexpr const char* MARK_EXACT = "exact";
constexpr const char* MARK_SMOOTH = "smooth 2\u00d72";

// The grid over a frame of the view: lines at the thirds of the view, which
// fills the frame's shorter side and stands centred along the longer; on a
// square frame the lines of drawLineGridInMemory.
void drawViewGrid(Picture& frame) {
    const int side = std::min(frame.width, frame.height);
    const int left = (frame.width - side) / 2, top = (frame.height - side) / 2;
    const auto white = [&](int x, int y) {
        std::uint8_t* p = frame.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
        p[0] = p[1] = p[2] = 255;
    };
    for (const int at : {side / 3, 2 * side / 3}) {
        for (int y = 0; y < frame.height; ++y) white(left + at, y);
        for (int x = 0; x < frame.width; ++x) white(x, top + at);
    }
}

QImage toImage(const Picture& picture) {
    return QImage(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888).copy();
}

}  // namespace

LiveNavigation::LiveNavigation(Window& w) : w_(w) {
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(SETTLE_MS);
    QObject::connect(&settleTimer_, &QTimer::timeout, this, [this] { onSettleTimer(); });
    mark_ = new QLabel(w.image->parentWidget());
    mark_->setStyleSheet("QLabel { background-color: rgba(30, 30, 30, 170); color: #e8e8e8; padding: 1px 5px; }");
    mark_->setFont(QFont("Arial", 8));
    mark_->setToolTip("The picture shown: the exact frame, or its smooth preview (A)");
    setMark(MARK_EXACT);
    renderer_ = std::make_unique<image_util::FrameRenderer>([this](image_util::Frame&& f) {
        auto frame = std::make_shared<image_util::Frame>(std::move(f));
        QMetaObject::invokeMethod(this, [this, frame] { onFrame(frame); }, Qt::QueuedConnection);
    });
}

LiveNavigation::~LiveNavigation() {
    renderer_.reset();  // no frame arrives after this
    fullScreen_.reset();
}

QSize LiveNavigation::frameSize() const { return fullScreen_ ? fullScreen_->deviceSize() : picture_frame(w_); }

void LiveNavigation::setMark(const char* text) {
    mark_->setText(text);
    placeMark();
}

void LiveNavigation::placeMark() {
    // Sized to its text, so that each text shows whole.
    mark_->adjustSize();
    mark_->move(mark_->parentWidget()->width() - mark_->width() - 4, 4);
}

SeedView LiveNavigation::onScreen() const { return live_ ? *live_ : w_.history.current(); }

void LiveNavigation::reportError(const std::string& what) {
    std::cerr << "Quorvane: " << what << std::endl;
    show_error(w_, what);  // in full screen too
}

bool LiveNavigation::begin() {
    if (busy(w_)) return false;
    if (smoothWanted_ != 0) {  // the refinement is no longer wanted
        renderer_->abandon();
        smoothWanted_ = 0;
        framePending_ = false;
    }
    if (live_) return true;
    try {
        // Like every action, navigation starts from the view the state file
        // holds.
        live_ = w_.explorer.currentView();
    } catch (const std::exception& e) {
        reportError(std::string("Navigation failed: ") + e.what());
        return false;
    }
    hide_messages(w_);
    exact_.reset();
    return true;
}

void LiveNavigation::move(const ZoomWindow& next, bool zoomIn) {
    settleTimer_.start();
    // The frame's own window must hold as well: on a wide screen it is
    // wider than the view.
    const QSize size = frameSize();
    auto why = image_util::refusal(live_->window, next, zoomIn);
    if (!why)
        why = image_util::refusal(image_util::widenedWindow(live_->window, size.width(), size.height()),
                                  image_util::widenedWindow(next, size.width(), size.height()), zoomIn);
    if (why) {
        show_info(w_, *why);  // in full screen too
        return;
    }
    if (next == live_->window) return;
    live_->window = next;
    settleDue_ = false;
    request();
}

// The frame of `view` at the frame's size, with the check button's filter.
image_util::FrameRequest LiveNavigation::frameOf(const SeedView& view) const {
    const QSize size = frameSize();
    image_util::FrameRequest r;
    r.view = view;
    r.view.window = image_util::widenedWindow(view.window, size.width(), size.height());
    r.width = size.width();
    r.height = size.height();
    r.style.thresholded = w_.threshold_state();
    r.view.palette = w_.explorer.palette();
    r.view.cycle = w_.explorer.cycle();
    return r;
}

void LiveNavigation::request() {
    w_.cycling->stop();  // the frames replace the turning picture
    image_util::FrameRequest r = frameOf(onScreen());
    // A machine that cannot keep up shows a preview before each frame.
    r.preview = frameMs_ > REFRESH_MS;
    exact_.reset();
    smoothWanted_ = 0;
    wanted_ = renderer_->request(r);
    framePending_ = true;
    if (smooth_) setMark(MARK_EXACT);
}

void LiveNavigation::refresh() {
    if (busy(w_)) return;
    request();
    if (smooth_ && !live_) settleDue_ = false;
}

void LiveNavigation::requestSmooth() {
    image_util::FrameRequest r = frameOf(w_.history.current());
    r.style.supersample = SMOOTH_SUPERSAMPLE;
    wanted_ = 0;
    smoothWanted_ = renderer_->request(r);
    framePending_ = true;
    setMark(MARK_EXACT);
}

void LiveNavigation::display(const Picture& picture, bool exactFrame, bool smoothFrame) {
    if (fullScreen_) {
        fullScreen_->showFrame(toImage(picture));
    } else if (QSize(picture.width, picture.height) == picture_frame(w_)) {
        Picture shown = picture;
        if (w_.grid_state()) drawViewGrid(shown);
        show_picture(w_, toImage(shown));
    }
    if (smoothFrame) setMark(MARK_SMOOTH);
    else if (exactFrame) setMark(MARK_EXACT);
}

void LiveNavigation::onFrame(const std::shared_ptr<image_util::Frame>& frame) {
    if (frame->id == smoothWanted_ && smoothWanted_ != 0) {
        framePending_ = false;
        if (!frame->error.empty()) return reportError("Smooth preview failed: " + frame->error);
        display(frame->picture, false, true);
        return;
    }
    if (frame->id != wanted_ || wanted_ == 0) return;  // outdated
    if (!frame->error.empty()) {
        framePending_ = false;
        reportError("Navigation failed: " + frame->error);
        return;
    }
    display(frame->picture, !frame->preview, false);
    if (frame->preview) {
        ++previewsShown_;
        return;
    }
    framePending_ = false;
    // How long frames take, smoothed so that one slow frame (the machine
    // busy with something else) does not switch previews on.
    const double ms = std::chrono::duration<double, std::milli>(frame->finished - frame->requested).count();
    frameMs_ = frameMs_ == 0 ? ms : frameMs_ + FRAME_TIME_SMOOTHING * (ms - frameMs_);
    if (exactFrameShown) exactFrameShown(*frame);
    if (!fullScreen_) exact_ = std::move(frame->picture);
    if (live_ && settleDue_) settle();
}

void LiveNavigation::onSettleTimer() {
    if (!live_) return;
    if (dragging_) {  // the picture is still held
        settleTimer_.start();
        return;
    }
    if (framePending_) {  // settle once the exact frame is on screen
        settleDue_ = true;
        return;
    }
    settle();
}

void LiveNavigation::settle() {
    try {
        commit(exact_ ? *exact_ : Picture{});
    } catch (const std::bad_alloc&) {
        reportError("Navigation failed: out of memory");
    } catch (const std::exception& e) {
        reportError(std::string("Navigation failed: ") + e.what());
    }
}

void LiveNavigation::commit(Picture exact) {
    settleDue_ = false;
    const SeedView view = *live_;
    if (view == w_.history.current()) {  // moved and came back, or refused
        live_.reset();
        if (smooth_) requestSmooth();
        return;
    }
    // The exact 800 x 800 frame is here unless the screen showed another
    // size; then the explorer renders it, and the screen keeps its frame.
    std::optional<Picture> frame;
    if (exact.width == resolution && exact.height == resolution) frame = std::move(exact);
    const Shown shown = w_.explorer.settle(view, std::move(frame), {w_.grid_state(), w_.threshold_state()});
    w_.shownLuminance = shown.luminance;
    show_picture(w_, toImage(shown.picture));
    label_view(w_, view);
    live_.reset();
    exact_.reset();
    if (fullScreen_) sayView();
    if (smooth_) requestSmooth();
}

void LiveNavigation::sayView(const std::string& more) {
    const SeedView view = w_.history.current();
    fullScreen_->say(QString::fromStdString("Current Seed: " + image_util::NumberText(view.seed) + "    " +
                                            image_util::viewText(view) + more));
}

void LiveNavigation::settleNow() {
    settleTimer_.stop();
    pressed_ = dragging_ = false;
    renderer_->abandon();
    wanted_ = smoothWanted_ = 0;
    framePending_ = false;
    if (smooth_) setMark(MARK_EXACT);
    if (!live_) return;
    Picture exact;
    if (exact_) exact = *exact_;
    commit(std::move(exact));
}

void LiveNavigation::afterAction() {
    // Full screen names the action's view, unless the action said something.
    if (fullScreen_ && !w_.infoOverlay->isVisible() && !w_.errorOverlay->isVisible()) sayView();
    if (live_ || busy(w_)) return;
    if (smooth_) requestSmooth();
    // The action's view at the screen's size, or the picture area's.
    else if (fullScreen_ || frameSize() != QSize(resolution, resolution)) refresh();
}

void LiveNavigation::frameResized() {
    if (busy(w_)) return;  // asked again when the long work has ended
    if (!live_ && smooth_)
        requestSmooth();
    else
        request();
}

bool LiveNavigation::pointerEvent(QEvent* event, QSize frame, double pixelRatio) {
    switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const int delta = wheel->angleDelta().y();
            if (delta == 0 || !begin()) return true;
            const QPointF at = wheel->position() * pixelRatio;
            const bool fine = wheel->modifiers() & Qt::ControlModifier;
            move(image_util::wheelZoom(live_->window, frame.width(), frame.height(), at.x(), at.y(), delta, fine),
                 delta > 0);
            return true;
        }
        // A second click within the double-click interval may arrive as a
        // double click instead of a press: it starts a click all the same.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton) return false;
            pressed_ = !busy(w_);
            dragging_ = false;
            pressAt_ = press->position();
            return true;
        }
        case QEvent::MouseMove: {
            auto* motion = static_cast<QMouseEvent*>(event);
            if (!pressed_ || !(motion->buttons() & Qt::LeftButton)) return false;
            const QPointF moved = motion->position() - pressAt_;
            if (!dragging_) {
                if (moved.manhattanLength() < QApplication::startDragDistance()) return true;
                if (!begin()) {
                    pressed_ = false;
                    return true;
                }
                dragging_ = true;
                dragStart_ = live_->window;
            }
            if (!live_) return true;  // settled by an action meanwhile
            const QPointF d = moved * pixelRatio;
            move(image_util::dragPan(dragStart_, frame.width(), frame.height(), d.x(), d.y()), false);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() != Qt::LeftButton || !pressed_) return false;
            pressed_ = false;
            if (dragging_) {
                dragging_ = false;
                settleTimer_.start();
            } else if (fullScreen_) {
                clickFullScreen(pressAt_ * pixelRatio, frame);
            } else if (click) {
                click(pressAt_);
            }
            return true;
        }
        default: return false;
    }
}

void LiveNavigation::clickFullScreen(QPointF at, QSize frame) {
    // The ninth of the view under the pointer; the wider parts of the
    // frame beside the view have none.
    const SeedView view = onScreen();
    const image_util::Corner p = image_util::pointAt(image_util::widenedWindow(view.window, frame.width(), frame.height()),
                                                     frame.width(), frame.height(), at.x(), at.y());
    const double fy = (p.row - view.window.first.row) / (view.window.second.row - view.window.first.row);
    const double fx = (p.col - view.window.first.col) / (view.window.second.col - view.window.first.col);
    if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1)) return;
    zoomCell(3 * std::min(2, static_cast<int>(fy * 3)) + std::min(2, static_cast<int>(fx * 3)));
}

void LiveNavigation::zoomCell(int cell) { w_.zoomButtons[static_cast<std::size_t>(cell)]->click(); }

void LiveNavigation::back() { run_action(w_, "Back", [&] { go_back(w_); }); }

void LiveNavigation::zoomKey(bool in) {
    if (begin()) move(image_util::keyZoom(live_->window, in), in);
}

void LiveNavigation::panKey(int right, int down) {
    if (begin()) move(image_util::keyPan(live_->window, right, down), false);
}

void LiveNavigation::home() {
    if (begin()) move(image_util::FULL_WINDOW, false);
}

void LiveNavigation::toggleSmooth() {
    smooth_ = !smooth_;
    setMark(MARK_EXACT);
    mark_->raise();
    if (live_) return;  // refined once it settles
    if (smooth_) {
        requestSmooth();
    } else {
        refresh();  // the exact frame again
    }
    show_info(w_, smooth_ ? "Smooth preview on: settled views are shown as the mean of 2 \u00d7 2 samples (A)"
                          : "Smooth preview off: exact frames (A)");
}

void LiveNavigation::toggleFullScreen() {
    if (fullScreen_) {
        fullScreen_->hide();
        try {
            settleNow();
        } catch (const std::exception& e) {
            reportError(std::string("Navigation failed: ") + e.what());
        }
        fullScreen_.reset();
        w_.root->activateWindow();
        w_.root->setFocus();
        refresh();
        return;
    }
    if (busy(w_)) return;
    try {
        settleNow();
    } catch (const std::exception& e) {
        reportError(std::string("Navigation failed: ") + e.what());
        return;
    }
    fullScreen_ = std::make_unique<FullScreenView>(*this);
    fullScreen_->addActions(w_.root->actions());  // the window's keys, there too
    sayView("    (F11 or Esc: back to the window)");
    // The screen's whole area, also where no window manager makes a full
    // screen window of it.
    QScreen* screen = w_.root->screen();
    fullScreen_->setScreen(screen);
    fullScreen_->setGeometry(screen->geometry());
    fullScreen_->showFullScreen();
    fullScreen_->activateWindow();
    fullScreen_->setFocus();
    refresh();
}

void LiveNavigation::leaveFullScreenLater(std::function<void()> then) {
    QMetaObject::invokeMethod(this, [this, then = std::move(then)] {
        if (fullScreen()) toggleFullScreen();
        if (then) then();
    }, Qt::QueuedConnection);
}

// The full-screen view.

FullScreenView::FullScreenView(LiveNavigation& navigation) : navigation_(navigation) {
    setWindowTitle("Quorvane");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    strip_ = new QLabel(this);
    strip_->setStyleSheet("QLabel { background-color: rgba(30, 30, 30, 190); color: #e8e8e8; padding: 4px 8px; }");
    strip_->setFont(QFont("Arial", 10));
    help_ = make_help_panel(this, size());
}

QSize FullScreenView::deviceSize() const {
    const double ratio = devicePixelRatioF();
    return QSize(std::max(1, qRound(width() * ratio)), std::max(1, qRound(height() * ratio)));
}

void FullScreenView::showFrame(const QImage& frame) {
    frame_ = frame;
    frame_.setDevicePixelRatio(devicePixelRatioF());
    update();
}

void FullScreenView::say(const QString& text) {
    strip_->setText(text);
    strip_->adjustSize();
    strip_->move(0, height() - strip_->height());
    strip_->raise();
}

void FullScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!frame_.isNull()) painter.drawImage(QPointF(0, 0), frame_);
}

void FullScreenView::resizeEvent(QResizeEvent*) {
    strip_->move(0, height() - strip_->height());
    place_help_panel(help_, size());
    if (isVisible()) navigation_.refresh();
}

// Keys the shortcuts have not taken (this view not the active window) go
// to the action that holds them, as a shortcut would.
void FullScreenView::keyPressEvent(QKeyEvent* event) {
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : actions())
        for (const QKeySequence& key : action->shortcuts())
            if (key.matches(pressed) == QKeySequence::ExactMatch) {
                action->trigger();
                return;
            }
    QWidget::keyPressEvent(event);
}

void FullScreenView::closeEvent(QCloseEvent* event) {
    // Closed by the desktop (Alt+F4): leave full screen as F11 does.
    event->ignore();
    navigation_.leaveFullScreenLater();
}

bool FullScreenView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Wheel:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            // A click on the help panel closes it.
            if (help_->isVisible() && event->type() == QEvent::MouseButtonPress) {
                help_->hide();
                return true;
            }
            if (navigation_.pointerEvent(event, deviceSize(), devicePixelRatioF())) return true;
            if (event->type() == QEvent::MouseButtonPress &&
                static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                navigation_.back();
                return true;
            }
            break;
        default: break;
    }
    return QWidget::event(event);
}

}  // namespace quorvane
