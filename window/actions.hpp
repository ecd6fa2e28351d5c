// What the window's controls do. Every action reads what it needs from the
// state file when it starts and writes what it changes at once; a failure
// ends the action with an error that run_action reports.
#pragma once

#include <functional>
#include <string>

#include "view_texts.hpp"

namespace quorvane {

struct Window;

// Runs one user action: a busy cursor while it works, and any error it
// raises written to standard error and shown over the bottom of the
// picture until the next action starts; a cancel of its long work is shown
// as information. The window stays usable. Refused (does nothing) while
// long work runs.
void run_action(Window& w, const char* name, const std::function<void()>& action);

// Runs `f` and reports how it ended as run_action does: an error written to
// standard error and shown in the message strip as "<name> failed: ...", a
// cancel (image_util::Cancelled) shown as the information "<name>
// cancelled". Never throws.
void report_outcome(Window& w, const std::string& name, const std::function<void()>& f);

// Sets the seed label to `view`'s seed, and its tooltip to the view's text
// and zoom depth.
void label_view(Window& w, const image_util::SeedView& view);

// True when the scratch image's file is larger than PLAIN_PICTURE_BYTES
// (5000 bytes), which plain pictures such as a single flat colour never
// are. Throws std::runtime_error naming the file when it does not exist.
// New Image makes the same judgement of the unfiltered picture's encoding
// in memory (Explorer::newImage), without writing the scratch image for
// every seed it passes over.
bool check_size();

// Draws seeds until one gives a picture whose unfiltered encoding is larger
// than PLAIN_PICTURE_BYTES, over the full window, and shows it with the
// filters the check buttons ask for.
void new_image(Window& w);

// Zooms into cell `counter` (0 to 8, reading order) of the current window.
// When the window cannot be divided any further (the numbers of the cell's
// corners would no longer differ), says so and renders and stores nothing.
void zoom(Window& w, int counter);

// Renders the current seed over the chosen cell of the current window, or
// with `gridChange` over the current window itself, shows it and stores the
// rendered window. Nothing is stored when the render fails.
void zoom_image(Window& w, bool gridChange = false);

// Shows the view before (after) the one on screen in the history, across
// seeds: seed and window stored in one write, the seed label set. With
// none, says so and changes nothing.
void go_back(Window& w);
void go_forward(Window& w);

// Shows the view written as `text` (see view_texts.hpp) as a new step.
// Throws std::runtime_error naming the text and the reason when it is not
// a view; then nothing changes.
void go_to(Window& w, const std::string& text);

// Puts the current view's text on the clipboard.
void copy_view(Window& w);

// Shows the view whose text is on the clipboard; refused like go_to.
void paste_view(Window& w);

// Shows the view that the saved picture at `path` holds in its "View" text
// chunk. Throws std::runtime_error naming the file when it is missing, not
// a PNG, or holds no view; then nothing changes. The check buttons keep
// their state.
void open_picture(Window& w, const std::string& path);

// Asks for a saved picture (Window::chooseFile) and opens it.
void open_file(Window& w);

// Renders the current view at the confirmed output size into the output
// folder as <seed>.png, thresholded when the check button says so, as long
// work (Esc cancels; returns once it has started), and says where it went
// when it has ended. A save that fails or is
// cancelled leaves no file behind, and an earlier <seed>.png as it was.
void save_image(Window& w);

// How much Shift+S supersamples: each pixel the mean of a 4 x 4 block,
// which smooths the moiré of sines of large arguments at 16 times the work.
inline constexpr int SAVE_SUPERSAMPLE = 4;

// Save Image supersampled by SAVE_SUPERSAMPLE (see supersample.hpp), as
// <seed>-x4.png beside the exact <seed>.png, with a "Supersample" text
// chunk; otherwise as save_image.
void save_supersampled(Window& w);

// P and Shift+P: the next palette (1 after the colours as drawn or a
// palette file, N + 1 after N) and the one before (N - 1; before 1, the
// colours as drawn). D: the colours as drawn. Each shows the current view
// again in the palette and names it in the message strip.
void next_palette(Window& w);
void previous_palette(Window& w);
void colours_as_drawn(Window& w);
// Ctrl+Shift+P: asks for a palette file (Window::choosePaletteFile) and
// shows the view in its colours; cancelling changes nothing. Throws
// std::runtime_error naming the file and the reason when it is refused.
void choose_palette_file(Window& w);

// Lets the user choose the output folder; cancelling changes nothing.
void get_directory(Window& w);

// Confirms the size shown in the drop-down as the output size, and says so.
void set_resolution(Window& w);

// The size button's text, and the mark it carries while the size list's
// choice waits to be confirmed.
inline constexpr const char* SIZE_BUTTON_TEXT = "Set Output Resolution";
inline constexpr const char* SIZE_WAITING_MARK = " \u2022";

// True while the size list's choice differs from the output size the
// state file holds (false when that cannot be read). Never fails.
bool size_choice_waits(const Window& w);

// Shows on the size button whether the list's choice waits: the mark after
// its text and a tooltip saying so, or its own text and tooltip. The list
// and the button still do only what they did. Never fails.
void mark_size_choice(Window& w);

}  // namespace quorvane
