// The message strip along the bottom of the picture: errors and
// information, each for a few seconds or until the next action starts. A
// message naming a file that was made opens its folder when clicked.
#pragma once

#include <string>

namespace quorvane {

struct Window;

// How long an information message stays (milliseconds).
inline constexpr int INFO_SHOW_MS = 4000;
// How long a message naming a file that was made stays, so that there is
// time to click it.
inline constexpr int SAVED_SHOW_MS = 10000;
// How long an error stays, unless the next action comes first.
inline constexpr int ERROR_SHOW_MS = 8000;

// Makes the strip's timers and lets a click on a message naming a file
// open its folder. For the window's building, once.
void setup_messages(Window& w);

// Shows `text` in the message strip in the quieter information style; hides
// itself after a few seconds (INFO_SHOW_MS) or when the next action starts.
// Not written to standard error, which carries only errors. Never fails.
void show_info(Window& w, const std::string& text);

// Shows `text` as show_info does, for SAVED_SHOW_MS, as the message of a
// file made in `folder`: a click on it opens the folder in the desktop's
// file manager (QDesktopServices::openUrl with the folder's file: URL,
// made absolute from the working directory). Never fails.
void show_saved(Window& w, const std::string& text, const std::string& folder);

// Shows `text` in the error style for ERROR_SHOW_MS or until the next
// action starts (run_action uses it; it writes the error to standard
// error itself).
void show_error(Window& w, const std::string& text);

// Hides both styles of message.
void hide_messages(Window& w);

}  // namespace quorvane
