/*
 * Carries a view from a second start to the window already running, over a local socket. The
 * sending side, lock_or_hand_over and hand_over_view, blocks against one deadline and needs no
 * event loop. The receiving side, ViewReceiver, works wholly from the event loop: it gathers a
 * line, answers it, closes the connection and only then passes the view on. show_handed_view puts
 * it on screen, or waits while long work runs.
 */
#include "view_handover.hpp"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <thread>

#include "actions.hpp"
#include "home.hpp"
#include "library_ui.hpp"
#include "live_navigation.hpp"
#include "long_work.hpp"
#include "window.hpp"

namespace quorvane {

namespace {

// hand_over_view compares the whole answer with these, line end included, so both sides must keep
// to the same bytes.
constexpr const char* TAKEN = "ok\n";
constexpr const char* REFUSED = "refused\n";

// The view a line (its line end taken off) hands over; throws when it is
// none.
image_util::SeedView handedView(const QByteArray& line) {
    const std::string text = line.toStdString();
    // A text shorter than the header simply compares unequal, so the substr below is reached only
    // when the header is there.
    if (text.compare(0, HANDOVER_HEADER.size(), HANDOVER_HEADER) != 0)
        throw std::runtime_error("not a view handed over");
    return image_util::parseViewLink(text.substr(HANDOVER_HEADER.size()));
}

}  // namespace

ViewReceiver::ViewReceiver(QObject* parent, const std::string& socketPath,
                           std::function<void(const image_util::SeedView&)> take)
    : QObject(parent), server_(new QLocalServer(this)), take_(std::move(take)) {
    const QString path = QString::fromStdString(socketPath);
    // Whatever is at the path was left by a window of this home that was
    // killed: the caller holds the home's lock.
    QLocalServer::removeServer(path);
    // Only the same user's processes may connect. The option takes effect only when set before
    // listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        throw std::runtime_error(socketPath + ": cannot listen for views handed to the window (" +
                                 server_->errorString().toStdString() + ")");
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

void ViewReceiver::accept() {
    // Takes every connection waiting, as several may have queued up by the time this runs.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Outlives this call: a line may come in pieces, and each readyRead adds to the same
        // buffer.
        auto received = std::make_shared<QByteArray>();
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        // Whatever it sends, a connection ends within the limit.
        auto* limit = new QTimer(socket);
        // Runs once from the connection's start and is not renewed by arriving bytes, so a slow
        // trickle cannot hold the socket open.
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, drop);
        limit->start(HANDOVER_READ_LIMIT);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received, drop, limit] {
            if (!limit->isActive()) return;  // answered already
            // Never more than the longest line and one byte.
            const qint64 room = static_cast<qint64>(MAX_HANDOVER_LINE) + 1 - received->size();
            // While the line is unfinished the buffer holds at most MAX_HANDOVER_LINE bytes, so
            // room is at least 1. The extra byte is what shows a line to be too long.
            received->append(socket->read(room));
            const qsizetype end = received->indexOf('\n');
            if (end < 0) {
                if (received->size() > static_cast<qsizetype>(MAX_HANDOVER_LINE)) drop();
                return;
            }
            // Marks the connection as answered for the check above, and keeps the time limit from
            // aborting it before the answer is out.
            limit->stop();
            image_util::SeedView view;
            bool taken = true;
            try {
                view = handedView(received->left(end));
            } catch (const std::exception&) {
                // Caught here because an exception must not leave a slot into Qt's event loop.
                taken = false;
            }
            // "ok" means that the line was understood, not that the view is on screen: the sender
            // need not wait for long work.
            socket->write(taken ? TAKEN : REFUSED);
            socket->flush();
            // Closes once pending bytes are written; the disconnected signal then deletes the
            // socket.
            socket->disconnectFromServer();
            // Shown after the answer has gone, from the event loop.
            if (taken) QTimer::singleShot(0, this, [this, view] { take_(view); });
        });
    }
}

void show_handed_view(Window& w, const image_util::SeedView& view) {
    Window* win = &w;
    // The wait is for one end of work only, and the call then starts over, so work begun in
    // between makes the view wait again. Both steps are tied to the root widget and lapse with it.
    if (busy(w)) {
        // Shown once the long work has ended.
        QObject::connect(
            w.longWork, &LongWork::ended, w.root.get(),
            [win, view] { QTimer::singleShot(0, win->root.get(), [win, view] { show_handed_view(*win, view); }); },
            Qt::SingleShotConnection);
        return;
    }
    hide_help(w);
    close_sheet(w);
    run_action(w, "Open link", [&] { go_to(w, view); });
    QWidget* front = w.live && w.live->fullScreen() ? static_cast<QWidget*>(w.live->fullScreenView()) : w.root.get();
    // Clears only the minimised bit, so a maximised window comes back maximised.
    if (front->isMinimized()) front->setWindowState(front->windowState() & ~Qt::WindowMinimized);
    front->show();
    front->raise();
    front->activateWindow();
}

void receive_views(Window& w, const std::string& socketPath) {
    Window* win = &w;
    // Not leaked: the root widget is its parent and deletes it.
    new ViewReceiver(w.root.get(), socketPath, [win](const image_util::SeedView& view) { show_handed_view(*win, view); });
}

void hand_over_view(const std::string& socketPath, const image_util::SeedView& view, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    // Time left until the common deadline, never below 0, since Qt's waitFor calls take -1 as no
    // limit at all.
    const auto left = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
    };
    QLocalSocket socket;
    // The window may be starting still: it listens once it is built.
    while (true) {
        socket.connectToServer(QString::fromStdString(socketPath));
        if (socket.waitForConnected(left())) break;
        // Read before abort, which may change the socket's error.
        const QString why = socket.errorString();
        socket.abort();
        if (left() == 0)
            throw std::runtime_error("it cannot be reached at " + socketPath + " (" + why.toStdString() + ")");
        // Connecting to a socket nobody listens on fails at once; the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string line = std::string(HANDOVER_HEADER) + image_util::viewLink(view) + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    QByteArray answer;
    while (!answer.contains('\n')) {
        // With no event loop running, the line is sent and the answer received only inside these
        // waits.
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(left());
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left())) break;
        answer += socket.read(64);
        // No valid answer is this long, so a peer that sends no line end cannot keep the loop
        // going.
        if (answer.size() > 64) break;
    }
    if (answer == TAKEN) return;
    if (answer == REFUSED) throw std::runtime_error("it refused the view");
    throw std::runtime_error("it did not answer within " + std::to_string(limit.count() / 1000) + " seconds");
}

std::unique_ptr<HomeLock> lock_or_hand_over(const std::optional<image_util::SeedView>& view) {
    try {
        return std::make_unique<HomeLock>(".");
    } catch (const HomeLockHeld& held) {
        // Without a view there is nothing to hand over, so the caller gets the original refusal.
        if (!view) throw;
        try {
            hand_over_view(viewSocketPath("."), *view);
        } catch (const std::runtime_error& e) {
            // Stays a HomeLockHeld, so callers handle both refusals alike, with the two reasons in
            // one message.
            throw HomeLockHeld(std::string(held.what()) + "; it was not handed the view: " + e.what());
        }
        return nullptr;
    }
}

}  // namespace quorvane
