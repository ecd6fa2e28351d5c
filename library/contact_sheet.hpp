// Contact sheets: many views in one PNG, each as a square cell with its
// view text written beneath it.
//
// Layout, for N views of cell side S in C columns (R = ceil(N / C) rows):
//
//     MARGIN pixels of white around the sheet and between cells; under
//     each cell a gap of TEXT_GAP·k pixels, then the cell's view text in
//     black, in lines of at most S / (6·k) characters, each line 9·k
//     pixels high, where k = textScale(S). Every cell's block has room for
//     the longest text's lines, so the grid is regular.
//
// The text is drawn with the built-in 5 x 7 pixel glyphs of the characters
// that view texts use (digits, ".", ",", "@", "-", "+", "e"); any other
// character is drawn as a box. No font is needed, so the sheet has the same
// bytes wherever it is made, in the window or by the command-line
// renderer.
//
// The cells are the views' pictures over their windows at S x S, exactly
// as Save Image and quorvane-render make them, unthresholded. The PNG
// carries a "Views" text chunk with the view texts in the sheet's order,
// one a line (each ended by LF), and "Software" ("Quorvane").
//
// The sheet is written a band of rows at a time, as pictures are: each
// band renders only its rows of the cells it crosses, straight into the
// PNG writer, so neither a cell nor a row of cells is ever held whole, and
// a sheet of any size holds at most CONTACT_SHEET_MEMORY_BYTES.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "progress.hpp"
#include "view_texts.hpp"

namespace image_util {

inline constexpr int CONTACT_MARGIN = 8;
inline constexpr int CONTACT_TEXT_GAP = 4;
inline constexpr int CONTACT_DEFAULT_CELL = 200;
inline constexpr int CONTACT_DEFAULT_COLUMNS = 4;
inline constexpr int CONTACT_MIN_CELL = 16;
inline constexpr int CONTACT_MAX_CELL = 4096;
inline constexpr int CONTACT_MAX_COLUMNS = 256;
// The most memory writing a sheet holds, at every cell size and column
// count: the PNG writer's few strips and bands, one band's rows of one
// cell, and the compiled programs of one row of cells (a few MB each at
// CONTACT_MAX_CELL). bench/memory_bench.sh measures it.
inline constexpr std::size_t CONTACT_SHEET_MEMORY_BYTES = std::size_t{200} << 20;

// The size of the glyphs' pixels for cells of side `cellSize`: 1 up to 449,
// then one more for every 300 pixels.
int textScale(int cellSize);

// Where everything of a sheet lies.
struct ContactSheetLayout {
    int cellSize = 0;
    int columns = 0;
    int rows = 0;
    int scale = 1;          // textScale(cellSize)
    int charsPerLine = 0;   // cellSize / (6 * scale)
    int textLines = 0;      // lines of the longest view text
    int blockHeight = 0;    // a cell, the gap and its text lines
    int width = 0;
    int height = 0;
    // The top left pixel of cell `index` (reading order).
    int cellX(int index) const { return CONTACT_MARGIN + (index % columns) * (cellSize + CONTACT_MARGIN); }
    int cellY(int index) const { return CONTACT_MARGIN + (index / columns) * (blockHeight + CONTACT_MARGIN); }
};

// The layout of a sheet of `views`. Throws std::runtime_error when there
// are no views, the cell side is outside CONTACT_MIN_CELL to
// CONTACT_MAX_CELL, the columns outside 1 to CONTACT_MAX_COLUMNS, or the
// sheet would be wider or taller than MAX_RENDER_SIZE pixels (with the
// numbers).
ContactSheetLayout contactSheetLayout(const std::vector<SeedView>& views, int cellSize, int columns);

// The text lines written under a view's cell.
std::vector<std::string> contactTextLines(const std::string& text, int charsPerLine);

// Writes the contact sheet of `views` to `path` through writeReplacing
// (the file there is replaced only once the new one is complete). Renders
// with its own generator, never the shared one. `progress` is told the
// sheet's rows done. Throws what contactSheetLayout throws, before writing
// anything; std::runtime_error naming the file and the reason when it
// cannot be written; Cancelled when `progress` asks to stop; in every case
// `path` keeps what it held.
void writeContactSheet(const std::string& path, const std::vector<SeedView>& views, int cellSize, int columns,
                       const Progress& progress = {});

}  // namespace image_util
