// Work that takes longer than a moment (a save at a large size, a movie),
// run so that the window stays alive: painted, showing how far the work has
// come, and able to cancel it with Esc.
//
// The work runs on a worker thread while the window's thread turns its
// event loop. The work must not touch widgets: whatever it needs from the
// state file or the controls is read before it starts, in the window's
// thread, and whatever the window shows afterwards is set after it ends.
// While it runs, every other action is refused (ignored): the controls are
// disabled, and run_action returns at once.
#pragma once

#include <functional>
#include <string>

#include "messages.hpp"  // long work reports through the message strip
#include "progress.hpp"

namespace quorvane {

struct Window;

// Width of the progress bar, at the right of the picture's bottom edge; its
// text stands to its left.
inline constexpr int PROGRESS_BAR_WIDTH = 400;
// Long work shows its progress once it has run this long (milliseconds),
// so that quick work never flashes a progress bar.
inline constexpr int PROGRESS_DELAY_MS = 300;
// How often the window looks at the work's progress (milliseconds): often
// enough for a bar that moves smoothly and an Esc that answers at once.
inline constexpr int PROGRESS_POLL_MS = 40;

// Runs `work` on a worker thread while the window stays painted and shows
// its progress (defined with run_action, in actions.cpp); Esc cancels (work sees its Progress return false and throws
// image_util::Cancelled). Other actions started meanwhile are refused
// (ignored) until it ends. Returns when the work has ended. Errors are
// reported like run_action's; a cancel shows an information message.
// Progress appears only once the work has run about 0.3 s.
void run_long_action(Window& w, const char* name, const std::function<void(const image_util::Progress&)>& work);

// The same, for an action that does more before or after its long work:
// runs `work` as above and returns when it has ended, but raises what the
// work raised (image_util::Cancelled for a cancel) for the caller's
// run_action to report. Refuses (throws std::logic_error) when long work
// is already running.
void long_work(Window& w, const char* name, const std::function<void(const image_util::Progress&)>& work);

// True while long work runs.
bool busy(const Window& w);

}  // namespace quorvane
