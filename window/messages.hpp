// The message strip along the bottom of the picture: errors until the next
// action starts, information for a few seconds.
#pragma once

#include <string>

namespace quorvane {

struct Window;

// How long an information message stays (milliseconds).
inline constexpr int INFO_SHOW_MS = 4000;

// Shows `text` in the message strip in the quieter information style; hides
// itself after a few seconds (INFO_SHOW_MS) or when the next action starts.
// Not written to standard error, which carries only errors. Never fails.
void show_info(Window& w, const std::string& text);

// Shows `text` in the error style until the next action starts (run_action
// uses it; it writes the error to standard error itself).
void show_error(Window& w, const std::string& text);

// Hides both styles of message.
void hide_messages(Window& w);

}  // namespace quorvane
