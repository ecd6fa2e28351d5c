// Views handed to a running window: how a link opened while a window runs
// in the home reaches that window.
//
// The window, once it holds its home's lock (home_lock.hpp), listens on a
// local socket of its own at viewSocketPath(home) (home.hpp; a socket left
// there by a window that was killed is removed first, since the lock says
// no window of the home listens there). A second start with a view (see
// start_arguments.hpp) connects and sends one line:
//
//     quorvane-view/1 <view link>\n
//
// at most MAX_HANDOVER_LINE bytes, the link as viewLink writes it. The
// window reads it as it arrives, without waiting for it, and answers "ok\n"
// when it takes the view or "refused\n" when the line is not one of these
// (another version, no link, a link that parseViewLink refuses); a line
// longer than the limit or not ended within HANDOVER_READ_LIMIT is dropped
// unanswered. Either way the connection is closed and the window carries on.
// A view taken is shown as one step, as Ctrl+L shows one, and the window
// comes to the front.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "home_lock.hpp"
#include "view_link.hpp"

class QLocalServer;

namespace quorvane {

struct Window;

inline constexpr std::string_view HANDOVER_HEADER = "quorvane-view/1 ";
inline constexpr std::size_t MAX_HANDOVER_LINE = HANDOVER_HEADER.size() + image_util::MAX_VIEW_LINK_BYTES + 1;
// How long the window waits for a connection's whole line.
inline constexpr std::chrono::milliseconds HANDOVER_READ_LIMIT{3000};
// How long a second start tries: the window may still be starting.
inline constexpr std::chrono::milliseconds HANDOVER_LIMIT{15000};

// Listens at `socketPath` and calls `take` with each view handed over.
// Owned by `parent`; stops listening (and removes the socket) when
// destroyed.
class ViewReceiver : public QObject {
public:
    // Throws std::runtime_error naming the socket and the reason when it
    // cannot listen there.
    ViewReceiver(QObject* parent, const std::string& socketPath,
                 std::function<void(const image_util::SeedView&)> take);

private:
    void accept();
    QLocalServer* server_;
    std::function<void(const image_util::SeedView&)> take_;
};

// Makes the window `w` take views handed to it at `socketPath`: each is
// shown as one step (once long work that runs has ended) and the window is
// raised and activated. Throws as ViewReceiver does.
void receive_views(Window& w, const std::string& socketPath);

// Shows `view` in `w` as one step, as Ctrl+L does (once long work that
// runs has ended), and brings the window to the front.
void show_handed_view(Window& w, const image_util::SeedView& view);

// Hands `view` to the window listening at `socketPath`, trying to reach it
// for up to `limit`, and returns once it has taken the view. Blocks; needs
// no event loop. Throws std::runtime_error saying why it did not: the
// window could not be reached at the socket, did not answer, or refused.
void hand_over_view(const std::string& socketPath, const image_util::SeedView& view,
                    std::chrono::milliseconds limit = HANDOVER_LIMIT);

// A start in the working folder: takes the folder's lock for the window
// about to open. When a window already runs there and the start has a
// `view`, hands the view to it and returns none: the start is done. Throws
// as HomeLock does; a start without a view is refused as always
// (HomeLockHeld), and one whose view the running window did not take too,
// its message saying why.
std::unique_ptr<HomeLock> lock_or_hand_over(const std::optional<image_util::SeedView>& view);

}  // namespace quorvane
