// What the window's controls do. Every action reads what it needs from the
// state file when it starts and writes what it changes at once; a failure
// ends the action with an error that run_action reports.
#pragma once

#include <functional>

namespace quorvane {

struct Window;

// Runs one user action: a busy cursor while it works, and any error it
// raises written to standard error and shown over the bottom of the
// picture until the next action starts. The window stays usable.
void run_action(Window& w, const char* name, const std::function<void()>& action);

// True when the scratch image's file is larger than 5000 bytes, which
// plain pictures such as a single flat colour never are. Throws
// std::runtime_error naming the file when it does not exist.
bool check_size();

// Draws seeds until one gives a picture that passes check_size, over the
// full window, and shows it with the filters the check buttons ask for.
void new_image(Window& w);

// Zooms into cell `counter` (0 to 8, reading order) of the current window.
void zoom(Window& w, int counter);

// Renders the current seed over the chosen cell of the current window, or
// with `gridChange` over the current window itself, shows it and stores the
// rendered window. Nothing is stored when the render fails.
void zoom_image(Window& w, bool gridChange = false);

// Returns to the window shown before the last zoom of this seed; does
// nothing when there is none.
void go_back(Window& w);

// Renders the current view at the confirmed output size into the output
// folder as <seed>.png, thresholded when the check button says so. A save
// that fails leaves no file behind, and an earlier <seed>.png as it was.
void save_image(Window& w);

// Lets the user choose the output folder; cancelling changes nothing.
void get_directory(Window& w);

// Confirms the size shown in the drop-down as the output size.
void set_resolution(Window& w);

}  // namespace quorvane
