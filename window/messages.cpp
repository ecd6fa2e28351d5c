#include "messages.hpp"

#include <QLabel>
#include <QTimer>

#include "window.hpp"

namespace quorvane {

namespace {

// Lays a message label along the bottom of the picture and shows it.
void showStrip(QLabel* strip, const std::string& text) {
    strip->setText(QString::fromStdString(text));
    strip->setFixedWidth(resolution);
    strip->adjustSize();
    strip->move(0, resolution - strip->height());
    strip->show();
    strip->raise();
}

}  // namespace

void show_info(Window& w, const std::string& text) {
    w.errorOverlay->hide();
    showStrip(w.infoOverlay, text);
    w.infoTimer->start(INFO_SHOW_MS);
}

void show_error(Window& w, const std::string& text) {
    w.infoTimer->stop();
    w.infoOverlay->hide();
    showStrip(w.errorOverlay, text);
}

void hide_messages(Window& w) {
    w.infoTimer->stop();
    w.infoOverlay->hide();
    w.errorOverlay->hide();
}

}  // namespace quorvane
