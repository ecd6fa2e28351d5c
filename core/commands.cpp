/*
 * Keeps one table of the program's commands and derives from it the tooltips, the help panel, the
 * README table and the man page's key list, so these take their keys and wording from the same
 * rows. makeTable fills the table once, on the first call of commands(), and the text builders
 * walk it in table order, which makes the order of the rows the order of the output. A row may
 * carry a key text written by hand, which then replaces the list made from its keys. zoomCommand
 * and sheetCellCommand turn a cell's index into a command id by adding to the first id of a run,
 * so the enumerators of each run must stay consecutive.
 */
#include "commands.hpp"

#include <initializer_list>
#include <stdexcept>

#include "man_text.hpp"

namespace quorvane {

namespace {

// A plain char pointer, so a neighbour in each + must be a std::string, as in std::string("1 ") +
// ELLIPSIS: two pointers cannot be added.
constexpr const char* ELLIPSIS = "\u2026";

// Puts the separator before a part once out holds something, so no comma leads or trails:
// {"Backspace", "Alt+Left"} gives "Backspace, Alt+Left", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The strings in a row go by position: after the keys come the tooltip, the help panel's key text,
// the pointer action and the help line, then the README rows (control, keys, text). Several
// neighbours have the same type, so a string put one place off still compiles and turns up in the
// wrong output. An empty help line keeps a command out of the help panel; an empty list of README
// rows keeps it out of both the README table and the man page.
std::vector<Command> makeTable() {
    using C = CommandId;
    std::vector<Command> t;
    t.push_back({C::NewImage, "New Image", {"N"}, "Draw a new seed", "", "", "New Image: draw a new seed",
                 {{"New Image", "",
                   "draws a new seed and shows its whole picture; seeds whose picture is too plain (a flat colour) "
                   "are passed over"}}});
    // Rows are letters and columns are numbers, counted in reading order: index 4 gives rows[1] =
    // 'B' and 4 % 3 + 1 = 2, so cell "B2" on key "5".
    const char* rows = "ABC";
    for (int index = 0; index < 9; ++index) {
        // Appended, not "x" + std::to_string(...): GCC 12 warns wrongly
        // (-Wrestrict) about the insertion at the front that makes.
        std::string cell(1, rows[index / 3]);
        cell += std::to_string(index % 3 + 1);
        Command zoom{zoomCommand(index), "Zoom " + cell, {std::to_string(index + 1)}, "Zoom into " + cell, "", "", "", {}};
        // The other eight keep an empty help line and no README rows, so the text builders pass
        // over them and this row speaks for all nine.
        if (index == 0) {  // one line for all nine
            zoom.helpKeys = std::string("1 ") + ELLIPSIS + " 9, click on the picture";
            zoom.help = std::string("zoom into that ninth (A1 ") + ELLIPSIS + " C3)";
            // The ellipsis range is written out as the key text because the row's own key list
            // holds just "1".
            zoom.readme = {{std::string("A1 ") + ELLIPSIS + " C3", std::string("1 ") + ELLIPSIS + " 9",
                            "zooms into that ninth of the picture (A = top row, 1 = left column; keys in reading "
                            "order)"},
                           {"click on the picture", "-", "zooms into the ninth under the pointer"}};
        }
        t.push_back(zoom);
    }
    // Live navigation. The wheel and drags have no keys; their README rows
    // and help text stand with the keys that do the same about the centre.
    t.push_back({C::ZoomIn, "Zoom in", {"+", "="}, "", "wheel, Ctrl+wheel, + or =, −", "",
                 "zoom at the pointer (finer with Ctrl), or in and out about the centre",
                 {{"wheel on the picture", "-",
                   "zooms at the pointer: the point under it stays there; a notch is 2^(1/4) in width, touchpads and "
                   "fine wheels zoom by fractions of it, Ctrl+wheel by 2^(1/16); out as far as the numbers go, past "
                   "the whole picture"},
                  {"", "", "zooms in about the centre by 2^(1/2)"}}});
    // No help line: the one for Zoom in covers both directions. The README row stays separate, and
    // its empty key field is filled from this command's "-".
    t.push_back({C::ZoomOut, "Zoom out", {"-"}, "", "", "", "", {{"", "", "zooms out about the centre by 2^(1/2)"}}});
    // Stands for all four directions, so its key texts are written by hand. A change to a pan key
    // below has to be made here too, as nothing derives these texts from the other three rows.
    t.push_back({C::PanLeft, "Move left", {"Left"}, "", "drag, arrow keys", "",
                 "move the picture with the pointer, or the view by a tenth of its width",
                 {{"drag on the picture", "-",
                   "moves the picture with the pointer (a press and release that moves less than the system's drag "
                   "distance is a click)"},
                  {"", "Left, Right, Up, Down", "move the view by a tenth of its width"}}});
    // This and the next two have keys but neither help nor README rows; Move left describes them.
    t.push_back({C::PanRight, "Move right", {"Right"}, "", "", "", "", {}});
    t.push_back({C::PanUp, "Move up", {"Up"}, "", "", "", "", {}});
    t.push_back({C::PanDown, "Move down", {"Down"}, "", "", "", "", {}});
    t.push_back({C::Home, "Home", {"Home"}, "", "", "", "the whole picture of this seed",
                 {{"", "", "the whole picture (0,0,9,9) of the same seed"}}});
    t.push_back({C::Smooth, "Smooth preview", {"A"}, "", "", "",
                 "smooth preview of the settled view (2×2 samples a pixel)",
                 {{"", "",
                   "smooth preview on or off: a settled view is refined to the mean of 2 × 2 samples, what "
                   "`--supersample 2` gives; a mark in the corner says \"exact\" or \"smooth 2×2\""}}});
    t.push_back({C::FullScreen, "Full screen", {"F11"}, "", "", "", "full screen; F11 or Esc leaves it",
                 {{"", "",
                   "full screen at the screen's device pixels, every key working as in the window (a wide screen "
                   "shows more of the plane beside the view, a tall one above and below it, as a poster of that "
                   "shape does; pixels square); F11 or Esc leaves it"}}});
    // The pointer action is added after the keys in the help panel, giving "Backspace, Alt+Left,
    // right click". In the README the same gesture is the control column instead, beside the two
    // keys.
    t.push_back({C::Back, "Back", {"Backspace", "Alt+Left"}, "", "", "right click",
                 "back to the previous view, across seeds",
                 {{"right click on the picture", "",
                   "goes back to the view before, across New Image too (it restores that seed)"}}});
    t.push_back({C::Forward, "Forward", {"Shift+Backspace", "Alt+Right"}, "", "", "", "forward again",
                 {{"", "", "goes forward again; a new view after going back drops the views ahead"}}});
    t.push_back({C::Grid, "Grid", {"G"}, "Guide grid over the picture", "", "", "guide grid on or off",
                 {{"Activate / Deactivate Grid", "", "shows or hides the 3 \u00d7 3 guide grid (never saved)"}}});
    t.push_back({C::Threshold, "Thresholding", {"T"}, "Reduce the picture to eight flat colours", "", "",
                 "thresholding on or off",
                 {{"Image Thresholding", "", "reduces the picture to at most eight flat colours"}}});
    // "P, Shift+P" is written by hand since the line also describes the command below, whose own
    // texts are empty.
    t.push_back({C::NextPalette, "Next palette", {"P"}, "", "P, Shift+P", "",
                 "next palette, the one before (palette 1, 2, 3, ...)",
                 {{"", "P, Shift+P",
                   "the next palette, the one before: palette 1, 2, 3, ... maps each pixel's luminance through the "
                   "palette's colours, after thresholding (see [Palettes](#palettes)); before palette 1 come the "
                   "colours as drawn"}}});
    t.push_back({C::PreviousPalette, "Palette before", {"Shift+P"}, "", "", "", "", {}});
    t.push_back({C::ColoursAsDrawn, "Colours as drawn", {"D"}, "", "", "", "colours as drawn (no palette)",
                 {{"", "", "the colours as drawn, no palette; while a sheet is open D chooses cell 14"}}});
    t.push_back({C::PaletteFile, "Palette file", {"Ctrl+Shift+P"}, "", "", "",
                 "choose a palette file (.gpl, .map)",
                 {{"", "", "chooses a palette file: a GIMP palette (`.gpl`) or a `.map` of `R G B` lines"}}});
    // Covers both directions of cycling, as the palette row does for its pair; Shift+Y has its own
    // command but no line of its own.
    t.push_back({C::CycleColours, "Colour cycling", {"Y"}, "", "Y, Shift+Y", "",
                 "colour cycling on or off (one turn in 8 s); Shift+Y reverses",
                 {{"", "Y, Shift+Y",
                   "colour cycling on screen: the palette turns once every 8 seconds, each frame the exact "
                   "picture of its cycle offset; Shift+Y turns it the other way, Y again stops it where it is"}}});
    t.push_back({C::CycleColoursBack, "Colour cycling backwards", {"Shift+Y"}, "", "", "", "", {}});
    t.push_back({C::Save, "Save Image", {"S"}, "Save the view at the output size", "", "",
                 "Save Image at the output size",
                 {{"Save Image", "",
                   "renders the current view at the output size into the output folder as `<seed>.png` (a bred view "
                   "under its genome, see [Bred views in the window](#bred-views-in-the-window)), and says where it "
                   "went, naming the whole folder (a click on the message opens it)"}}});
    t.push_back({C::SaveSupersampled, "Save supersampled", {"Shift+S"}, "", "", "",
                 "save smoothed, supersampled \u00d74, as SEED-x4.png", {{"", "", "saves supersampled \u00d74"}}});
    t.push_back({C::ExportPicture, "Export", {"Ctrl+Shift+S"}, "", "", "",
                 "export a picture of any size and shape, with print resolution",
                 {{"", "",
                   "opens the export dialog: a picture of the current view at any width and height (see [Posters "
                   "and clips](#posters-and-clips))"}}});
    t.push_back({C::Movie, "Movie", {"M"}, "", "", "", "export a zoom movie",
                 {{"", "",
                   "renders a zoom movie from the full window to the current view (10 s at 30 frames a second) at "
                   "the output size into the output folder as `<seed>@<hash>.mp4`, a name for each view as Shift+M "
                   "gives it (a file already there is replaced only after Yes to a question), thresholded when Image "
                   "Thresholding is on, never with the grid; Esc cancels (see [Zoom movies](#zoom-movies)); on the full window it "
                   "says so and makes nothing, as the movie would stand still"}}});
    t.push_back({C::ExportMovie, "Movie", {"Shift+M"}, "", "", "", "export a movie of any shape, length and start view",
                 {{"", "",
                   "opens the movie dialog: a zoom movie of any shape, length and frame rate, from the full window "
                   "or an earlier view"}}});
    t.push_back({C::ExportLoop, "Loop", {"Shift+L"}, "", "", "", "export a seamless loop (breathe or cycle)",
                 {{"", "",
                   "opens the loop dialog: a seamless loop of the current view, its colours breathing (or its "
                   "palette turning), as a WebP, animated PNG or MP4 file of any frame count, rate and size (see "
                   "[Seamless loops](#seamless-loops)); Esc cancels, and a file already there is replaced only "
                   "after Yes to a question"}}});
    // Without keys the tooltip is the tip alone, and the README's key cell comes out blank. The
    // empty help line leaves this out of the help panel.
    t.push_back({C::SetFolder, "Set Image Save Folder", {}, "Choose the folder saved pictures go into", "", "", "",
                 {{"Set Image Save Folder", "", "chooses the output folder (cancel keeps the one you had)"}}});
    t.push_back({C::SetSize, "Set Output Resolution", {}, "Use the size in the list for saving", "", "", "",
                 {{"size list + Set Output Resolution", "",
                   "the size in the list becomes the output size only when confirmed (1080 at start); while the "
                   "list's choice waits, the button reads \"Set Output Resolution \u2022\""}}});
    t.push_back({C::GoTo, "Go to", {"Ctrl+L"}, "", "", "", "go to a view: SEED or SEED@R1,C1,R2,C2",
                 {{"", "", "opens an input for a view text; Enter goes there, Esc closes it"}}});
    t.push_back({C::Copy, "Copy", {"Ctrl+C"}, "", "", "", "copy the view's text",
                 {{"", "", "copies the current view's text to the clipboard"}}});
    t.push_back({C::CopyLink, "Copy link", {"Ctrl+Shift+C"}, "", "", "", "copy the view's quorvane:// link",
                 {{"", "",
                   "copies the current view's link, `quorvane://view/...`, which opens the view (see [Links to "
                   "views](#links-to-views))"}}});
    t.push_back({C::Paste, "Paste", {"Ctrl+V"}, "", "", "", "go to the view on the clipboard",
                 {{"", "", "goes to the view whose text is on the clipboard"}}});
    // Dropping a file counts as the pointer action, so the help panel shows "Ctrl+O, drop a PNG".
    t.push_back({C::Open, "Open", {"Ctrl+O"}, "", "", "drop a PNG", "go to the view of a saved picture",
                 {{"drop a PNG on the window", "",
                   "goes to the view a saved picture holds (the check buttons stay as they are)"}}});
    t.push_back({C::CandidateSheet, "Candidate sheet", {"V"}, "", "", "",
                 std::string("the next 16 New Image seeds; a click or 1 ") + ELLIPSIS + " 9, 0, A " + ELLIPSIS +
                     " F shows one",
                 {{"", "",
                   "candidate sheet: the next 16 seeds New Image would show, as a 4 \u00d7 4 sheet (see [Finding and "
                   "keeping](#finding-and-keeping)); V or Esc closes it"}}});
    t.push_back({C::SharperSheet, "Sharper sheet", {"Shift+V"}, "", "", "",
                 "candidate sheet also passes over pictures mostly of one colour (on/off)",
                 {{"", "",
                   "the candidate sheet also passes over pictures mostly of one colour (on or off; off at start)"}}});
    t.push_back({C::NextPage, "Next page", {"PgDown"}, "", "", "", "", {}});
    // The second of the pair carries the texts for both, so the line for Page Down appears at this
    // place in the outputs.
    t.push_back({C::PreviousPage, "Page before", {"PgUp"}, "", "PgDown, PgUp", "",
                 "the sheet's next page, the page before", {{"", "PgDown, PgUp", "the sheet's next page, the page before"}}});
    // A is also the smooth preview's key, and B the children sheet's: one
    // action owns each key, and chooses cell 11 (A) or 12 (B) while a sheet
    // is open (window.cpp, library_ui.cpp).
    // D is also colours as drawn's key, and chooses cell 14 the same way.
    const char* const cellKeys[] = {"0", nullptr, nullptr, "C", nullptr, "E", "F"};  // cells 10 to 16
    // Cells 10 to 16 have indices 9 to 15, hence the shift by 9 into cellKeys: index 12 reads
    // cellKeys[3], "C", for cell 13. The bounds must agree with the array's seven entries and with
    // the range sheetCellCommand accepts, which throws outside it.
    for (int index = 9; index < 16; ++index) {
        std::vector<std::string> keys;
        // A null entry leaves the key list empty, so the command exists without claiming a key
        // that another row owns. The test must come first, as a std::string cannot be built from a
        // null pointer.
        if (const char* key = cellKeys[index - 9]) keys.emplace_back(key);
        // No help or README text is needed here: the candidate sheet's help line already lists
        // these keys.
        t.push_back({sheetCellCommand(index), "Choose cell " + std::to_string(index + 1), keys, "", "", "", "", {}});
    }
    t.push_back({C::Keep, "Keep", {"K"}, "", "", "", "keep the view in the kept library",
                 {{"", "", "keeps the current view in the kept library"}}});
    t.push_back({C::KeptSheet, "Kept sheet", {"Shift+K"}, "", "", "",
                 "kept views, newest first; a click goes there, Del removes the one pointed at",
                 {{"", "",
                   "kept sheet: the kept views, newest first; Delete removes the one under the pointer (Ctrl+Z "
                   "brings it back)"}}});
    // Described in the kept sheet's README row and help line, which name Del, so a new key here
    // means changing those texts as well.
    t.push_back({C::RemoveKept, "Remove kept view", {"Del"}, "", "", "", "", {}});
    t.push_back({C::UndoRemove, "Bring back", {"Ctrl+Z"}, "", "", "",
                 "bring back the kept view Delete removed last, with its picture",
                 {{"", "",
                   "brings back the kept view Delete removed last, with its picture, at its place in the list "
                   "(again for the one before)"}}});
    t.push_back({C::ChildrenSheet, "Children", {"B"}, "", "", "",
                 std::string("children 1 ") + ELLIPSIS + " 16 of the picture on screen; PgDown the next 16",
                 {{"", "",
                   "breeding sheet: children 1 to 16 of the picture on screen (its genome, or its seed), each over "
                   "the current window, captioned with its genome; a click or key shows one as one step, Page Down "
                   "the next 16, Esc stops its drawing or closes it (see [Bred views in the "
                   "window](#bred-views-in-the-window)); while a sheet is open B chooses its twelfth cell"}}});
    t.push_back({C::CrossSheet, "Crossings", {"X"}, "", "", "",
                 "in the kept sheet: crossings of the picture on screen with the kept view pointed at",
                 {{"", "",
                   "in the kept sheet: the breeding sheet of the crossings (G*K)~1 to 16 of the picture on screen G "
                   "with the kept view K under the pointer"}}});
    t.push_back({C::ContactSheet, "Contact sheet", {"Ctrl+Shift+E"}, "", "", "",
                 "contact sheet of the kept views into the output folder",
                 {{"", "", "writes a contact sheet of the kept views into the output folder"}}});
    // Enabled::Always lets takesInput accept this while work is running; under another rule Esc
    // would be refused just when there is something to cancel.
    t.push_back({C::Cancel, "Cancel", {"Esc"}, "", "", "",
                 "cancel long work; close the sheet, this panel or the view input",
                 {{"", "", "cancels a long save; closes the sheet, the help or the view input"}},
                 Enabled::Always});
    // Also accepted during long work, by the same rule as Cancel.
    t.push_back({C::Quit, "Quit", {"Ctrl+Q"}, "", "", "", "quit (the history is saved, as on closing the window)",
                 {{"", "", "quits, as closing the window does: the history is saved"}},
                 Enabled::Always});
    t.push_back({C::Help, "Help", {"F1", "?"}, "", "", "",
                 "this help; again, Esc, any other key above or a click on it closes it",
                 {{"", "", "shows every key and pointer action"}}});
    // Dialogs, the sheets and the view input are the window's.
    for (Command& c : t)
        for (CommandId id : {C::SetFolder, C::SetSize, C::ExportPicture, C::ExportMovie, C::ExportLoop, C::GoTo,
                             C::Open, C::CandidateSheet, C::KeptSheet, C::ChildrenSheet, C::CrossSheet,
                             C::PaletteFile})
            if (c.id == id) c.needsWindow = true;
    // The pass above can flag only rows already in t, so a new row has to be pushed before it. An
    // id listed there that has no row is passed over without an error.
    return t;
}

}  // namespace

// The local static is built on the first call, once even if several threads arrive together, and
// is const from then on, so references into it stay good until the program ends. makeTable must
// not call this function or command(): entering the initialisation again while it runs is
// undefined.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = makeTable();
    return table;
}

// A linear search that returns the first row with the id, so a second row with the same id would
// never be found here, though the text builders would still print it. The reference points into
// the static table and may be kept.
const Command& command(CommandId id) {
    for (const Command& c : commands())
        if (c.id == id) return c;
    // Reached when an enumerator has been added without a row in makeTable, which is a mistake in
    // the program and not in its input.
    throw std::logic_error("a command without a row in the command table");
}

// Takes the index of a ninth in reading order, 0 to 8: index 4 gives Zoom1 + 4. The check comes
// before the cast because the cast would accept a wrong number too and give the id of some other
// command, or of none.
CommandId zoomCommand(int index) {
    if (index < 0 || index > 8) throw std::out_of_range("zoom cell " + std::to_string(index) + " is not 0 to 8");
    return static_cast<CommandId>(static_cast<int>(CommandId::Zoom1) + index);
}

// Carries on where zoomCommand stops: indices 0 to 8 are refused because keys 1 to 9 belong to the
// zoom commands. Index 9 gives SheetCell10 itself and index 15 the id six places after it.
CommandId sheetCellCommand(int index) {
    if (index < 9 || index > 15)
        throw std::out_of_range("sheet cell " + std::to_string(index) + " has no key of its own (9 to 15 have)");
    return static_cast<CommandId>(static_cast<int>(CommandId::SheetCell10) + index - 9);
}

// Names just the first key, so the order of keys in a row matters: New Image gives "Draw a new
// seed (N)". An empty tip stays empty even when the command has keys, so that no tooltip consists
// of a key alone.
std::string tooltipText(const Command& c) {
    if (c.tip.empty() || c.keys.empty()) return c.tip;
    return c.tip + " (" + c.keys.front() + ")";
}

// Keys and help lines go into the HTML as they stand, so a literal < or & in a table text has to
// be written as an entity.
std::string helpPanelHtml() {
    std::string html = "<b>Keys and pointer</b><table cellspacing=3>";
    for (const Command& c : commands()) {
        if (c.help.empty()) continue;
        // A key text written by hand replaces the whole cell, so the pointer action is not added
        // to it and must be part of that text if it is to show.
        std::string keys = c.helpKeys;
        if (keys.empty()) {
            keys = joined(c.keys);
            // The comma depends on there being keys, so a command with a pointer action alone does
            // not start with one.
            if (!c.pointer.empty()) keys += (keys.empty() ? "" : ", ") + c.pointer;
        }
        html += "<tr><td>" + keys + "</td><td>" + c.help + "</td></tr>";
    }
    return html + "</table>";
}

// Gives one line for each README row, so a command may have several or none. The texts are
// Markdown already and are not escaped: links and backquotes work, but a bare | would split the
// cell.
std::string readmeTable() {
    std::string md = "| control | key | what it does |\n|---|---|---|\n";
    for (const Command& c : commands())
        for (const ReadmeRow& row : c.readme) {
            // "-" means that no key does this, and an empty field means the command's own keys.
            // Zoom in uses both: its wheel row gets a blank cell, its second row "+, =".
            const std::string keys = row.keys == "-" ? "" : row.keys.empty() ? joined(c.keys) : row.keys;
            // Adds the space after the text only when there is text, so an empty cell is "| " and
            // not two spaces before the next bar.
            const auto cell = [](const std::string& s) { return "| " + s + (s.empty() ? "" : " "); };
            md += cell(row.control) + cell(keys) + "| " + row.text + " |\n";
        }
    return md;
}

// After .TP, roff takes the next line as the tag and what follows as its indented body, so each
// entry must put out exactly one tag line before its text. With keys the tag is the keys in bold
// and the control in brackets, as "N (New Image)"; without keys the control itself is the tag, in
// italics.
std::string manKeys() {
    std::string roff;
    for (const Command& c : commands())
        for (const ReadmeRow& row : c.readme) {
            // Must read the key field as readmeTable does, or the man page and the README would
            // show different keys for the same row.
            const std::string keys = row.keys == "-" ? "" : row.keys.empty() ? joined(c.keys) : row.keys;
            roff += ".TP\n";
            // A row needs keys or a control, since with neither the tag would be empty. The font
            // escapes are added outside roffText, which is given only the table's words.
            if (keys.empty())
                roff += "\\fI" + roffText(row.control) + "\\fR\n";
            else
                roff += "\\fB" + roffText(keys) + "\\fR" + (row.control.empty() ? "" : " (" + roffText(row.control) + ")") +
                        "\n";
            roff += roffText(sentence(row.text)) + "\n";
        }
    return roff;
}

// While busy only Enabled::Always passes; when idle each rule does. In the table Cancel and Quit
// are the two rows that ask for it.
bool takesInput(Enabled rule, bool busy) { return rule == Enabled::Always || !busy; }

}  // namespace quorvane
