// The window's commands, one row each: the one place that says what a
// command is called, which keys start it, what its control's tooltip, the
// F1 panel and the README say about it, and when it takes input.
//
// The window makes one QAction per row (keys from `keys`), sets its
// controls' tooltips from `tip`, builds the help panel from `helpKeys` and
// `help`, and update_enabled follows `enabled`. The README's table of keys
// is `readmeTable()` and the manual's list of keys `manKeys()` (tests keep
// the README and packaging/quorvane.1 equal to them).
//
// The same actions take the keys in full screen; a command whose controls
// live in the window (`needsWindow`: dialogs, sheets, the view input)
// returns to the window first.
//
// To add a command: add its CommandId, add one row to the table in
// commands.cpp, and give the window a handler for it (its handler table,
// `command_handlers` in window/window.cpp; the library's in
// window/library_ui.cpp). A new key for an existing command is one more
// text in its row's `keys`. No Qt here, so that tools and tests read the
// table alone.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

enum class CommandId {
    NewImage,
    Zoom1, Zoom2, Zoom3, Zoom4, Zoom5, Zoom6, Zoom7, Zoom8, Zoom9,  // cells A1 ... C3, reading order
    ZoomIn, ZoomOut,                      // about the centre (live navigation)
    PanLeft, PanRight, PanUp, PanDown,    // by a tenth of the width
    Home,                                 // the whole picture of the seed
    Smooth,                               // the smooth preview on or off
    FullScreen,
    Back,
    Forward,
    Grid,
    Threshold,
    NextPalette,
    PreviousPalette,
    ColoursAsDrawn,                       // also cell 14 while a sheet is open
    PaletteFile,
    CycleColours,
    CycleColoursBack,
    Save,
    SaveSupersampled,
    ExportPicture,
    Movie,
    ExportMovie,
    ExportLoop,                           // the loop dialog
    SetFolder,
    SetSize,
    GoTo,
    Copy,
    CopyLink,                             // the view's quorvane:// link
    Paste,
    Open,
    // The candidate, kept and breeding sheets and the kept library (library_ui.hpp).
    CandidateSheet,
    SharperSheet,
    NextPage,
    PreviousPage,
    SheetCell10, SheetCell11, SheetCell12, SheetCell13, SheetCell14, SheetCell15, SheetCell16,  // keys 0, A ... F
    Keep,
    KeptSheet,
    RemoveKept,
    UndoRemove,                           // brings back what Delete removed
    ChildrenSheet,                        // the children of the picture on screen
    CrossSheet,                           // its crossings with a kept view
    ContactSheet,
    Cancel,
    Quit,
    Help,
};

// When a command takes input.
enum class Enabled {
    Idle,    // not while long work runs
    Always,  // also while long work runs (Esc, which cancels it; Ctrl+Q)
};

// One row of the README's table: the control (or pointer action), its keys
// and what it does. `keys` empty: the command's own keys joined by ", ";
// "-": none.
struct ReadmeRow {
    std::string control;
    std::string keys;
    std::string text;
};

struct Command {
    CommandId id;
    std::string name;               // in messages: "<name> failed: ..." / "<name> cancelled"
    std::vector<std::string> keys;  // Qt's portable key texts ("N", "Shift+S", "Ctrl+L", "?")
    std::string tip;                // the control's tooltip, before " (<first key>)"; empty: none
    std::string helpKeys;           // the help panel's keys column; empty: keys and `pointer`
    std::string pointer;            // pointer actions that do the same ("right click")
    std::string help;               // the help panel's line; empty: no line of its own
    std::vector<ReadmeRow> readme;  // its rows in the README's table (none: folded into another's)
    Enabled enabled = Enabled::Idle;
    bool needsWindow = false;       // shown in the window: full screen returns to it first
};

// Every command, in the order of the help panel and the README.
const std::vector<Command>& commands();

// The row of `id`. Never fails: every id has a row (a test checks).
const Command& command(CommandId id);

// The zoom command of cell `index` (0 to 8, reading order).
CommandId zoomCommand(int index);

// The command that chooses sheet cell `index` (9 to 15, reading order;
// cells 0 to 8 are chosen with the zoom keys while a sheet is open).
CommandId sheetCellCommand(int index);

// The tooltip of the command's control: `tip` followed by " (<first key>)"
// when it has a key.
std::string tooltipText(const Command& c);

// The help panel (rich text): one line per command that has `help`.
std::string helpPanelHtml();

// The README's table of controls and keys (markdown, ending in a newline).
std::string readmeTable();

// The manual's list of keys (quorvane.1, between its markers): the
// README's rows as roff tagged paragraphs, keys in bold (the control in
// parentheses), pointer actions in italics. Ends in a newline.
std::string manKeys();

// True when a command with rule `rule` takes input; `busy` is whether long
// work runs.
bool takesInput(Enabled rule, bool busy);

}  // namespace quorvane
