#include "messages.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include "home.hpp"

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

// The information strip names no folder (a click does nothing), or
// `folder`.
void attachFolder(Window& w, const QString& folder) {
    w.messageFolder = folder;
    if (folder.isEmpty()) {
        w.infoOverlay->unsetCursor();
        w.infoOverlay->setToolTip({});
    } else {
        w.infoOverlay->setCursor(Qt::PointingHandCursor);
        w.infoOverlay->setToolTip("Click to open the folder " + folder);
    }
}

// A left click on the information strip opens the folder it names.
class FolderOpener : public QObject {
public:
    FolderOpener(Window& w) : QObject(w.infoOverlay), w_(w) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease || w_.messageFolder.isEmpty())
            return QObject::eventFilter(watched, event);
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
        QDesktopServices::openUrl(QUrl::fromLocalFile(w_.messageFolder));
        return true;
    }

private:
    Window& w_;
};

}  // namespace

void setup_messages(Window& w) {
    w.infoTimer = new QTimer(w.infoOverlay);
    w.infoTimer->setSingleShot(true);
    QObject::connect(w.infoTimer, &QTimer::timeout, w.infoOverlay, &QLabel::hide);
    w.errorTimer = new QTimer(w.errorOverlay);
    w.errorTimer->setSingleShot(true);
    QObject::connect(w.errorTimer, &QTimer::timeout, w.errorOverlay, &QLabel::hide);
    w.infoOverlay->installEventFilter(new FolderOpener(w));
}

void show_info(Window& w, const std::string& text) {
    w.errorTimer->stop();
    w.errorOverlay->hide();
    attachFolder(w, {});
    showStrip(w.infoOverlay, text);
    w.infoTimer->start(INFO_SHOW_MS);
    sayInFullScreen(w, text);
}

void show_saved(Window& w, const std::string& text, const std::string& folder) {
    show_info(w, text);
    // An empty output folder is the root, as the file's path "/NAME" says.
    const QString local = QFile::decodeName(folder.empty() ? "/" : folder.c_str());
    attachFolder(w, QDir::cleanPath(QDir::current().absoluteFilePath(local)));
    w.infoTimer->start(SAVED_SHOW_MS);
}

void show_error(Window& w, const std::string& text) {
    w.infoTimer->stop();
    w.infoOverlay->hide();
    attachFolder(w, {});
    showStrip(w.errorOverlay, text);
    w.errorTimer->start(ERROR_SHOW_MS);
    sayInFullScreen(w, text);
}

void hide_messages(Window& w) {
    w.infoTimer->stop();
    w.errorTimer->stop();
    w.infoOverlay->hide();
    w.errorOverlay->hide();
    attachFolder(w, {});
}

}  // namespace quorvane
