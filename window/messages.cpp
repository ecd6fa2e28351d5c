#include "messages.hpp"

#include <QLabel>
#include <QTimer>

#include "live_navigation.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

// Lays a message label along the bottom of the picture and shows it.
void showStrip(QLabel* strip, const std::string& text) {
    strip->setText(QString::fromStdString(text));
    place_along_bottom(strip);
    strip->show();
    strip->raise();
}

// Full screen says it along its bottom too.
void sayInFullScreen(Window& w, const std::string& text) {
    if (w.live && w.live->fullScreen()) w.live->fullScreenView()->say(QString::fromStdString(text));
}

}  // namespace

void show_info(Window& w, const std::string& text) {
    w.errorOverlay->hide();
    showStrip(w.infoOverlay, text);
    w.infoTimer->start(INFO_SHOW_MS);
    sayInFullScreen(w, text);
}

void show_error(Window& w, const std::string& text) {
    w.infoTimer->stop();
    w.infoOverlay->hide();
    showStrip(w.errorOverlay, text);
    sayInFullScreen(w, text);
}

void hide_messages(Window& w) {
    w.infoTimer->stop();
    w.infoOverlay->hide();
    w.errorOverlay->hide();
}

}  // namespace quorvane
