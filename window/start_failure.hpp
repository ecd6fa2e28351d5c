// An error that keeps the program from starting. It is written to standard
// error; when nobody reads that (the program started from the desktop's
// menu or a file manager, standard error not a terminal), it is shown in a
// dialog as well, so that the window that did not open is explained.
#pragma once

#include <string>

class QString;

namespace quorvane {

// The dialog's title.
inline constexpr const char* START_FAILURE_TITLE = "Quorvane cannot start";

// True when a start-up failure is also shown in a dialog: the descriptor
// `errorFd` (standard error) is not a terminal, and the window toolkit's
// platform `platform` shows windows to someone ("offscreen" and "minimal"
// show none; there a dialog would only wait). Never fails.
bool start_failure_needs_dialog(int errorFd, const QString& platform);

// Shows `text` in a modal error dialog titled START_FAILURE_TITLE and
// returns once it is closed. Needs the application object.
void show_start_failure(const std::string& text);

// Writes "Quorvane cannot start: <reason>" to standard error and, when
// start_failure_needs_dialog says so for standard error and the running
// application's platform, shows it in the dialog until it is closed.
// Never throws.
void report_start_failure(const std::string& reason);

}  // namespace quorvane
