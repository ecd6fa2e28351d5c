// Links in the window on Qt's offscreen platform: Ctrl+Shift+C copies the
// view's link, and views handed over the window's socket are shown as one
// step, while anything malformed sent there is dropped and the window works
// on.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLocalSocket>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "actions.hpp"
#include "export_window.hpp"
#include "finish_long_work.hpp"
#include "home.hpp"
#include "state_file.hpp"
#include "test_support.hpp"
#include "view_handover.hpp"
#include "view_link.hpp"
#include "view_texts.hpp"
#include "window.hpp"

using namespace quorvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs `f` on a thread of its own while this one turns the window's event
// loop, as another process would talk to the window.
void offThread(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        f();
        done = true;
    });
    while (!done) QTest::qWait(5);
    thread.join();
}

// What the window answers when `bytes` are sent to `path` (all it sends
// until it closes the connection, or until `wait` has passed); "<none>"
// when the connection could not be made.
std::string sendToWindow(const std::string& path, const QByteArray& bytes, std::chrono::milliseconds wait = 5s) {
    std::string answer = "<none>";
    offThread([&] {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(path));
        if (!socket.waitForConnected(5000)) return;
        answer.clear();
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        const auto end = std::chrono::steady_clock::now() + wait;
        while (socket.state() == QLocalSocket::ConnectedState && std::chrono::steady_clock::now() < end) {
            socket.waitForReadyRead(100);
            answer += socket.readAll().toStdString();
        }
        answer += socket.readAll().toStdString();
    });
    return answer;
}

QByteArray handOverLine(const std::string& link) { return QByteArray::fromStdString(std::string(HANDOVER_HEADER) + link + "\n"); }

class LinkWindow : public test_support::WindowInFolder {
protected:
    std::string socket = (dir.path() / "views.socket").string();

    // With the state file the program ships with.
    void SetUp() override { start(test_support::readFile((fs::path(QUORVANE_SOURCE_DIR) / STATE_FILE).string())); }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        test_support::finishing(*w, [&] { QTest::keyClick(w->root.get(), static_cast<Qt::Key>(k), modifiers); });
    }
    void goTo(const std::string& text) { run_action(*w, "Go to", [&] { go_to(*w, text); }); }
    image_util::SeedView current() const { return w->explorer.currentView(); }
    std::string info() const { return w->infoOverlay->isVisible() ? w->infoOverlay->text().toStdString() : "<hidden>"; }
};

}  // namespace

// Ctrl+Shift+C puts the link of the view on screen on the clipboard, and
// the link reads back as that view: plain, bred and zoomed, after a drag of
// live navigation too. Ctrl+C still copies the view's text.
TEST_F(LinkWindow, CtrlShiftCCopiesTheLinkOfTheViewOnScreen) {
    for (const char* text : {"0.0001", "62.9@3,3,6,6", "(62.9~3*31.9435)~2~5@1.5,-2,4.5,5.5", "62.9~3~11@1e-05,2,4.5,8"}) {
        SCOPED_TRACE(text);
        goTo(text);
        key(Qt::Key_5);  // zoomed once more and moved: the link is of what is on screen
        const image_util::SeedView zoomed = current();
        key(Qt::Key_Right);
        QGuiApplication::clipboard()->clear();
        key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The move has settled as the copy started.
        const image_util::SeedView shown = current();
        ASSERT_NE(shown, zoomed);
        ASSERT_NE(zoomed, image_util::parseViewText(text));
        const std::string link = QGuiApplication::clipboard()->text().toStdString();
        EXPECT_EQ(link.rfind("quorvane://view/", 0), 0u) << link;
        EXPECT_EQ(image_util::parseViewLink(link), shown) << link;
        EXPECT_EQ(info(), "Copied " + link);
        key(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), image_util::viewText(shown));
    }
}

// A view handed over the socket is shown as one step: Back returns to the
// view before it.
TEST_F(LinkWindow, AViewHandedOverIsShownAsOneStep) {
    receive_views(*w, socket);
    goTo("31.9435@1,2,4,5");
    const image_util::SeedView before = current();
    const std::size_t steps = w->history.size();
    const image_util::SeedView handed = image_util::parseViewText("(62.9~3*31.9435)~2@3,3,6,6");
    offThread([&] { hand_over_view(socket, handed, 10s); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == handed; }, 5000)) << image_util::viewText(current());
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_EQ(readState("current_seed"), "62.9");
    EXPECT_TRUE(w->root->isVisible());
    key(Qt::Key_Backspace);
    EXPECT_EQ(current(), before);

    // A plain one, raw on the wire as another program would send it.
    EXPECT_EQ(sendToWindow(socket, handOverLine("quorvane://view/62.9@3,3,6,6")), "ok\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == image_util::parseViewText("62.9@3,3,6,6"); }, 5000));
    EXPECT_EQ(w->history.size(), steps + 1);  // after Back: the step ahead was replaced
}

// Malformed, oversized and unfinished lines change nothing; the window
// answers others meanwhile and works on.
TEST_F(LinkWindow, MalformedAndOversizedMessagesAreIgnored) {
    receive_views(*w, socket);
    goTo("31.9435@1,2,4,5");
    const image_util::SeedView before = current();
    const std::size_t steps = w->history.size();
    const std::string state = test_support::readFile(STATE_FILE);
    const struct {
        QByteArray bytes;
        std::string answer;
    } cases[] = {
        {"garbage\n", "refused\n"},
        {"\n", "refused\n"},
        {QByteArray("\0\0\0\n", 4), "refused\n"},
        {"quorvane-view/2 quorvane://view/62.9@3,3,6,6\n", "refused\n"},
        {"quorvane-view/1quorvane://view/62.9@3,3,6,6\n", "refused\n"},
        {handOverLine("quorvane://view/62.9@3,3,6"), "refused\n"},
        {handOverLine("quorvane://view/0"), "refused\n"},
        {handOverLine("quorvane://view/62.9%zz"), "refused\n"},
        {handOverLine("https://view/62.9"), "refused\n"},
        {handOverLine("62.9@3,3,6,6"), "refused\n"},
        // Longer than any line: dropped unanswered, whether it ends or not.
        {QByteArray(static_cast<qsizetype>(MAX_HANDOVER_LINE) + 100, '1'), ""},
        {QByteArray::fromStdString(std::string(HANDOVER_HEADER) + "quorvane://view/62.9@3,3,6,6" +
                                   std::string(MAX_HANDOVER_LINE, ' ') + "\n"),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.left(60).toStdString());
        EXPECT_EQ(sendToWindow(socket, c.bytes), c.answer);
    }
    // A line never ended: dropped after the read limit, while a view handed
    // over meanwhile is taken at once.
    std::string unfinished;
    std::atomic<bool> done{false};
    std::thread silent([&] {
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(socket));
        if (!s.waitForConnected(5000)) return;
        s.write(handOverLine("quorvane://view/12.5").left(20));
        s.waitForBytesWritten(5000);
        // Ends when the window closes it, well before this limit.
        s.waitForDisconnected(static_cast<int>(HANDOVER_READ_LIMIT.count()) + 5000);
        unfinished = s.state() == QLocalSocket::UnconnectedState ? "closed" : "still open";
        done = true;
    });
    QTest::qWait(200);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(w->history.size(), steps);
    EXPECT_EQ(test_support::readFile(STATE_FILE), state);
    EXPECT_EQ(sendToWindow(socket, handOverLine("quorvane://view/62.9")), "ok\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == image_util::SeedView{62.9}; }, 5000));
    while (!done) QTest::qWait(10);
    silent.join();
    EXPECT_EQ(unfinished, "closed");
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_TRUE(w->root->isVisible());
    key(Qt::Key_1);
    EXPECT_EQ(current().window, (image_util::ZoomWindow{{0, 0}, {3, 3}}));
}

// A socket left behind by a window that was killed is taken over; a start
// handing a view to a home where nobody listens says why it could not.
TEST_F(LinkWindow, AStaleSocketIsTakenOver) {
    {
        // A socket file that nobody listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(fs::is_socket(socket));
    }
    std::string refused;
    offThread([&] {
        try {
            hand_over_view(socket, {62.9}, 300ms);
        } catch (const std::runtime_error& e) {
            refused = e.what();
        }
    });
    EXPECT_EQ(refused.rfind("it cannot be reached at " + socket + " (", 0), 0u) << refused;
    receive_views(*w, socket);
    offThread([&] { hand_over_view(socket, {62.9, {{3, 3}, {6, 6}}}, 10s); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return current() == image_util::SeedView{62.9, {{3, 3}, {6, 6}}}; }, 5000));
    // Only this user may connect.
    EXPECT_EQ(fs::status(socket).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// A view handed over while long work runs (a large save) waits for it to
// end, and is then shown as one step.
TEST_F(LinkWindow, AViewHandedOverDuringLongWorkIsShownOnceItEnds) {
    receive_views(*w, socket);
    writeState("output_resolution", "5000");
    const image_util::SeedView before = current();
    const std::size_t steps = w->history.size();
    QTest::keyClick(w->root.get(), Qt::Key_S);
    ASSERT_TRUE(w->busy) << "the save is not long work";
    EXPECT_EQ(sendToWindow(socket, handOverLine("quorvane://view/62.9@3,3,6,6")), "ok\n");
    if (w->busy) {
        EXPECT_EQ(current(), before) << "shown while the save ran";
        EXPECT_EQ(w->history.size(), steps);
    }
    test_support::finishLongWork(*w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current() == image_util::parseViewText("62.9@3,3,6,6"); }, 5000));
    EXPECT_EQ(w->history.size(), steps + 1);
    EXPECT_TRUE(fs::exists("output_images/0.0001.png")) << "the save did not finish";
}
