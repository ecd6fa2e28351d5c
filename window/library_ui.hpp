// Finding and keeping, in the window: the candidate sheet (V), the kept
// library (K, Shift+K, Delete), the breeding sheets (B, and X in the kept
// sheet), the contact sheet export (Ctrl+Shift+E) and the history kept
// across restarts.
//
// The sheet lies over the picture area while it is open. Its cells are
// chosen with a click or their key (1 ... 9, 0, A ... F in reading order);
// Page Down and Page Up page through it; V, Shift+K or Esc close it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.hpp"
#include "history_file.hpp"
#include "kept_library.hpp"
#include "sheet_pages.hpp"
#include "view_texts.hpp"

class QTimer;

namespace quorvane {

struct Window;
class SheetWidget;

// Where the history is saved: beside the state file.
inline constexpr int HISTORY_SAVE_MS = 1000;  // at most one save a second

struct LibraryUi {
    enum class Sheet { Closed, Candidates, Kept, Bred };
    Sheet open = Sheet::Closed;
    SheetWidget* sheet = nullptr;
    CandidatePages candidates;
    bool sharper = false;  // the candidate sheet's one-colour filter
    bool drawing = false;  // a candidate page is being drawn as long work
    image_util::KeptLibrary kept{image_util::KEPT_FOLDER};
    std::size_t keptPage = 0;
    std::vector<image_util::SeedView> keptShown;  // the kept sheet's cells
    // The breeding sheet: the children of `bredParent` (a genome text; a
    // bare crossing "(A*B)" for the crossings of A and B) over
    // `bredWindow`, page `bredPage` (from 0) showing children
    // 16 * page + 1 ... 16 * page + 16.
    std::string bredParent;
    image_util::ZoomWindow bredWindow = image_util::FULL_WINDOW;
    int bredPage = 0;
    std::vector<image_util::SeedView> bredShown;  // its cells
    HistoryOnDisk historyFile{HISTORY_FILE};
    QTimer* historyTimer = nullptr;
    // The history's changes() when it was last saved or loaded.
    std::uint64_t savedChanges = 0;
    std::string historyFailure;  // the last failure to save it, told once
    // What Delete removed, the last one last, for Ctrl+Z to bring back;
    // their thumbnails are set aside until the program ends.
    std::vector<image_util::RemovedView> removed;

    LibraryUi() = default;
    LibraryUi(const LibraryUi&) = delete;
    LibraryUi& operator=(const LibraryUi&) = delete;
    ~LibraryUi();  // removes the thumbnails set aside
};

// How many removals Ctrl+Z can bring back; the oldest beyond go for good.
inline constexpr std::size_t MAX_REMOVALS_KEPT = 100;

// Makes the sheet, reads the kept library and the last run's history (the
// start view stays on screen, the last run's views behind it), and starts
// saving the history. A damaged library or history file is set aside and
// reported in the information strip. Never throws: what cannot be read is
// reported and the program goes on without it.
void setup_library(Window& w);

bool sheet_open(const Window& w);

// V: opens the candidate sheet with the next SHEET_CELLS seeds New Image
// would show, drawn on a worker, cells shown as they are ready; the shared
// generator is then as after as many New Image presses. Closes the sheet
// when it is open.
void toggle_candidate_sheet(Window& w);

// Shift+V: the candidate sheet's sharper filter on or off (says which).
void toggle_sharper_sheet(Window& w);

// Shift+K: opens the kept sheet (newest first) or closes it.
void toggle_kept_sheet(Window& w);

// B: opens the breeding sheet of children 1 ... 16 of the picture on
// screen (its genome, or its plain seed), each over the current window;
// Page Down shows 17 ... 32 and so on. While any sheet is open B chooses
// its twelfth cell instead, as the cell keys do.
void open_children_sheet(Window& w);

// X in the kept sheet: opens the breeding sheet of the crossings
// (G*K)~1 ... 16 of the picture on screen G with the kept view K under the
// pointer, over the current window. Elsewhere says how to use it.
void cross_with_hovered_kept(Window& w);

// The children of `parent` (a genome text, or a bare crossing "(A*B)")
// numbered `first` ... `first + count - 1`, over `window`: the views the
// breeding sheet shows. Throws std::runtime_error for a text that is not a
// genome.
std::vector<image_util::SeedView> bredViews(const std::string& parent, const image_util::ZoomWindow& window,
                                            int first, int count);

// Esc, V or Shift+K: closes the sheet, leaving the picture as it was.
void close_sheet(Window& w);

// Page Down (+1) and Page Up (-1): the candidate sheet draws the next page
// or shows one already drawn; the kept sheet moves between its pages.
void sheet_page(Window& w, int step);

// A click or key on cell `index`: closes the sheet and shows that view as a
// history step (a candidate as New Image shows it: its seed, the whole
// window; a child of the breeding sheet with its genome). Nothing when the
// cell is empty.
void choose_sheet_cell(Window& w, int index);

// K: keeps the current view in the library (says so, or that it was kept
// already).
void keep_view(Window& w);

// Delete: removes the kept view under the pointer in the kept sheet, with
// its thumbnail (set aside, for Ctrl+Z), shows the page again and says
// that Ctrl+Z brings it back.
void delete_hovered_kept(Window& w);

// Ctrl+Z: brings back the kept view Delete removed last, with its
// thumbnail, at its place in the list (KeptLibrary::restore), and shows the
// kept sheet again when it is open; again for the one removed before.
// Says so, or that there is nothing to bring back. A failure keeps the
// removal, so that Ctrl+Z can try again.
void undo_kept_removal(Window& w);

// Ctrl+Shift+E: writes the contact sheet of the kept views (oldest first)
// into the output folder as CONTACT_SHEET_NAME, as long work.
inline constexpr const char* CONTACT_SHEET_NAME = "kept-contact-sheet.png";
void export_contact_sheet(Window& w);

// What a command does, by command (commands.hpp): the window's handler
// table (window.hpp).
using CommandHandlers = std::map<CommandId, std::function<void()>>;

// Adds the handlers of the commands of the sheets, the library and the
// contact sheet to `handlers`.
void add_library_handlers(Window& w, CommandHandlers& handlers);

// True for the commands that leave the sheet open (the sheets' own, the
// digits that choose a cell, Help, Esc which closes it itself).
bool keeps_sheet_open(CommandId id);

// A digit key (cell `index`, 0 to 8) while a sheet is open chooses that
// cell and returns true; with no sheet open returns false (the key zooms).
bool choose_with_key(Window& w, int index);

// Makes SIGTERM and SIGHUP (the session ending, a `kill`) end the event
// loop as closing the window does, so that the history is saved at exit.
// For the program's main, after the application object is made; a second
// signal ends the program at once.
void quit_on_termination_signals();

// Ctrl+Q: ends the program as closing the window does, the history saved
// (now, and again as the event loop ends when it changed meanwhile).
void quit_program(Window& w);

// Saves the history now when it changed since the last save; the timer and
// the end of the program call it. A failure is written to standard error,
// once until it changes or a save succeeds.
void save_history_if_changed(Window& w);

}  // namespace quorvane
