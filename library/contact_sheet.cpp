/*
 * Lays views out as a grid of captioned square cells and writes the grid as one PNG, a band of
 * pixel rows at a time. The layout is computed first and refuses sheets that cannot be made; the
 * writer then gets a callback that fills whatever rows it asks for. That callback maps each row
 * back to its grid row, renders that slice of the cells, applies their palettes and draws the
 * captions from a built-in glyph table. The compiled programs of the current grid row are kept
 * between calls, so bands asked for from top to bottom compile each view once.
 */
#include "contact_sheet.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "png_file.hpp"
#include "breeding.hpp"
#include "engine.hpp"
#include "random.hpp"
#include "palette.hpp"
#include "render.hpp"
#include "replace_file.hpp"

namespace image_util {

namespace {

constexpr int GLYPH_W = 5, GLYPH_H = 7;
constexpr int ADVANCE = GLYPH_W + 1;      // one column of space between glyphs
constexpr int LINE_HEIGHT = GLYPH_H + 2;  // two rows between lines

struct Glyph {
    char c;
    std::array<std::uint8_t, GLYPH_H> rows;  // bit 4 is the leftmost pixel
};

// The characters of view texts (seeds, windows, genomes, palettes and
// their offsets); anything else is drawn as BOX.
constexpr Glyph GLYPHS[] = {
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {',', {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000}},
    {'@', {0b01110, 0b10001, 0b10111, 0b10101, 0b10111, 0b10000, 0b01111}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'+', {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000}},
    {'e', {0b00000, 0b00000, 0b01110, 0b10001, 0b11111, 0b10000, 0b01110}},
    {'a', {0b00000, 0b00000, 0b01110, 0b00001, 0b01111, 0b10001, 0b01111}},
    {'b', {0b10000, 0b10000, 0b10110, 0b11001, 0b10001, 0b10001, 0b11110}},
    {'c', {0b00000, 0b00000, 0b01110, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'d', {0b00001, 0b00001, 0b01101, 0b10011, 0b10001, 0b10001, 0b01111}},
    {'f', {0b00110, 0b01001, 0b01000, 0b11100, 0b01000, 0b01000, 0b01000}},
    {'l', {0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'p', {0b00000, 0b00000, 0b11110, 0b10001, 0b11110, 0b10000, 0b10000}},
    {'t', {0b01000, 0b01000, 0b11100, 0b01000, 0b01000, 0b01001, 0b00110}},
    {'y', {0b00000, 0b00000, 0b10001, 0b10001, 0b01111, 0b00001, 0b01110}},
    {'~', {0b00000, 0b00000, 0b01000, 0b10101, 0b00010, 0b00000, 0b00000}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {'*', {0b00000, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0b00000}},
    {';', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b00100, 0b01000}},
    {'=', {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000}},
};
constexpr std::array<std::uint8_t, GLYPH_H> BOX{0b11111, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11111};

// The table is searched in order and case matters: 'e' has a glyph, 'E' gets the box. The
// reference points into constant storage, so it stays valid after the call.
const std::array<std::uint8_t, GLYPH_H>& glyphOf(char c) {
    for (const Glyph& g : GLYPHS)
        if (g.c == c) return g.rows;
    return BOX;
}

// One byte serves all three channels, which lets a whole band be blanked with memset.
constexpr std::uint8_t PAPER = 255, INK = 0;

// Draws `text` with its top left at (x, y) into a band of RGB rows `width`
// wide and `rows` high; y may lie above the band or below it, and only
// the glyphs' pixel rows within the band are drawn.
void drawText(std::uint8_t* band, int width, int rows, int x, int y, const std::string& text, int scale) {
    // A text 7 rows high at scale 1 with y = -7 ends on row -1, so nothing of it is in the band.
    if (y >= rows || y + GLYPH_H * scale <= 0) return;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& glyph = glyphOf(text[i]);
        // Only rows are clipped, not columns: the caller must pass a text that fits in `width`
        // from x on. The layout's charsPerLine keeps each line within its cell.
        const int left = x + static_cast<int>(i) * ADVANCE * scale;
        for (int gy = 0; gy < GLYPH_H; ++gy)
            for (int dy = 0; dy < scale; ++dy) {
                const int row = y + gy * scale + dy;
                // A text cut by a band's edge is drawn in parts, each band taking its own rows. A
                // negative row must be dropped here, before the cast to an unsigned type below.
                if (row < 0 || row >= rows) continue;
                for (int gx = 0; gx < GLYPH_W; ++gx) {
                    // Column gx = 0 tests bit 4 and gx = 4 tests bit 0, so 0b00100 inks only gx =
                    // 2.
                    if (!(glyph[static_cast<std::size_t>(gy)] >> (GLYPH_W - 1 - gx) & 1)) continue;
                    for (int dx = 0; dx < scale; ++dx) {
                        const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                                static_cast<std::size_t>(left + gx * scale + dx)) * 3;
                        band[at] = band[at + 1] = band[at + 2] = INK;
                    }
                }
            }
    }
}

}  // namespace

// Integer division makes the steps: 450 gives 1 + 300 / 300 = 2, 749 still gives 2, 750 gives 3,
// and 4096 gives 14.
int textScale(int cellSize) { return cellSize < 450 ? 1 : 1 + (cellSize - 150) / 300; }

// Cuts by count alone, not at words or commas: 70 characters at 33 a line become lines of 33, 33
// and 4.
std::vector<std::string> contactTextLines(const std::string& text, int charsPerLine) {
    std::vector<std::string> lines;
    // A step of 0 would never advance the loop below.
    const auto per = static_cast<std::size_t>(std::max(1, charsPerLine));
    for (std::size_t at = 0; at < text.size(); at += per) lines.push_back(text.substr(at, per));
    // An empty text still yields one empty line, so every view takes up at least one line.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

ContactSheetLayout contactSheetLayout(const std::vector<SeedView>& views, int cellSize, int columns) {
    if (views.empty()) throw std::runtime_error("a contact sheet needs at least one view");
    if (cellSize < CONTACT_MIN_CELL || cellSize > CONTACT_MAX_CELL)
        throw std::runtime_error("a contact sheet's cells are " + std::to_string(CONTACT_MIN_CELL) + " to " +
                                 std::to_string(CONTACT_MAX_CELL) + " pixels, not " + std::to_string(cellSize));
    if (columns < 1 || columns > CONTACT_MAX_COLUMNS)
        throw std::runtime_error("a contact sheet has 1 to " + std::to_string(CONTACT_MAX_COLUMNS) +
                                 " columns, not " + std::to_string(columns));
    ContactSheetLayout l;
    l.cellSize = cellSize;
    // Fewer views than columns narrow the sheet instead of leaving blank columns: 3 views in 4
    // columns give 3.
    l.columns = std::min<int>(columns, static_cast<int>(views.size()));
    // Division rounded up: 10 views in 4 columns give (10 + 3) / 4 = 3 rows.
    l.rows = static_cast<int>((views.size() + static_cast<std::size_t>(l.columns) - 1) / static_cast<std::size_t>(l.columns));
    l.scale = textScale(cellSize);
    // A cell of 200 has scale 1 and holds 200 / 6 = 33 characters a line; the smallest cell, 16,
    // holds 2.
    l.charsPerLine = cellSize / (ADVANCE * l.scale);
    for (const SeedView& view : views)
        l.textLines = std::max(l.textLines, static_cast<int>(contactTextLines(viewText(view), l.charsPerLine).size()));
    // With cells of 200 and two text lines this is 200 + 4 + 18 = 222.
    l.blockHeight = cellSize + CONTACT_TEXT_GAP * l.scale + l.textLines * LINE_HEIGHT * l.scale;
    // One margin comes first and one follows each cell: 4 columns of 200 give 8 + 4 * 208 = 840.
    // The sums are done in long long so that the limit is checked before they are narrowed to int.
    const long long width = CONTACT_MARGIN + static_cast<long long>(l.columns) * (cellSize + CONTACT_MARGIN);
    const long long height = CONTACT_MARGIN + static_cast<long long>(l.rows) * (l.blockHeight + CONTACT_MARGIN);
    if (width > MAX_RENDER_SIZE || height > MAX_RENDER_SIZE)
        throw std::runtime_error("a contact sheet of " + std::to_string(views.size()) + " views in " +
                                 std::to_string(l.columns) + " columns of " + std::to_string(cellSize) +
                                 "-pixel cells would be " + std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels, more than " + std::to_string(MAX_RENDER_SIZE) + " on a side");
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
    return l;
}

void writeContactSheet(const std::string& path, const std::vector<SeedView>& views, int cellSize, int columns,
                       const Progress& progress) {
    const ContactSheetLayout l = contactSheetLayout(views, cellSize, columns);
    std::string listed;
    for (const SeedView& view : views) listed += viewText(view) + "\n";
    const std::vector<PngText> texts = {{"Views", listed}, {"Software", "Quorvane"}};
    const std::size_t stride = static_cast<std::size_t>(l.width) * 3;
    const std::size_t cellStride = static_cast<std::size_t>(cellSize) * 3;
    const int pitch = l.blockHeight + CONTACT_MARGIN;  // rows from one grid row to the next
    // The cells of one grid row as compiled programs, made when its first
    // pixel row is asked for; each band renders only its rows of them.
    std::vector<Program> programs;
    std::vector<PaletteMapping> palettes;  // each cell's palette, mapped after rendering
    // No grid row has this number, so the first cell row reached always compiles its programs.
    int programsRow = -1;
    std::vector<std::uint8_t> cellRows;  // a band's rows of one cell
    Mt19937 rng;
    const BandSource bands = [&](int y0, int y1, std::uint8_t* rgb) {
        // Margins, gaps and the unused places of a short last row are never drawn, so they keep
        // this white.
        std::memset(rgb, PAPER, stride * static_cast<std::size_t>(y1 - y0));
        // Each pass handles either one blank row or the band's share of one grid row, since a band
        // may cross several.
        for (int y = y0; y < y1;) {
            const int inGrid = y - CONTACT_MARGIN;
            const int gridRow = inGrid / pitch;
            const int within = inGrid % pitch;
            // The negative test is needed on its own: in the top margin -8 / pitch truncates to 0,
            // which would pass for grid row 0. With a pitch of 230, y = 250 gives 242, so grid row
            // 1 and row 12 within its block.
            if (inGrid < 0 || gridRow >= l.rows || within >= l.blockHeight) {
                ++y;
                continue;
            }
            const int top = y - within;  // the block's first row
            const int end = std::min(y1, top + l.blockHeight);
            if (gridRow != programsRow) {
                // Both vectors are indexed by column, so they are cleared and filled together.
                programs.clear();
                palettes.clear();
                programs.reserve(static_cast<std::size_t>(l.columns));
                for (int column = 0; column < l.columns; ++column) {
                    const std::size_t index = static_cast<std::size_t>(gridRow * l.columns + column);
                    // The last grid row may be short, and the drawing loop below runs only over
                    // the programs made here.
                    if (index >= views.size()) break;
                    programs.emplace_back(viewTree(views[index], rng), cellSize, cellSize, views[index].window);
                    palettes.emplace_back(views[index].palette, views[index].cycle);
                }
                programsRow = gridRow;
            }
            // When the band starts among the text lines, `within` is already at or past cellEnd
            // and no cell is rendered.
            const int cellEnd = std::min(end - top, cellSize);  // the cells' rows [within, cellEnd)
            for (std::size_t column = 0; column < programs.size(); ++column) {
                const int index = gridRow * l.columns + static_cast<int>(column);
                const int x = l.cellX(index);
                if (within < cellEnd) {
                    cellRows.resize(cellStride * static_cast<std::size_t>(cellEnd - within));
                    programs[column].render(within, cellEnd, cellRows.data());
                    // The count is in pixels, not bytes.
                    palettes[column].apply(cellRows.data(), static_cast<std::size_t>(cellSize) *
                                                                static_cast<std::size_t>(cellEnd - within));
                    // Copied row by row because a sheet row is longer than a cell row.
                    for (int r = within; r < cellEnd; ++r)
                        std::memcpy(rgb + static_cast<std::size_t>(top + r - y0) * stride + static_cast<std::size_t>(x) * 3,
                                    cellRows.data() + static_cast<std::size_t>(r - within) * cellStride, cellStride);
                }
                // Split with the same width as in the layout, so the lines never outnumber
                // l.textLines and stay inside the block.
                const std::vector<std::string> lines =
                    contactTextLines(viewText(views[static_cast<std::size_t>(index)]), l.charsPerLine);
                // The y passed is relative to the band and may be negative or past its end;
                // drawText keeps what falls inside.
                for (std::size_t k = 0; k < lines.size(); ++k)
                    drawText(rgb, l.width, y1 - y0, x,
                             top - y0 + cellSize + CONTACT_TEXT_GAP * l.scale + static_cast<int>(k) * LINE_HEIGHT * l.scale,
                             lines[k], l.scale);
            }
            // `end` is always beyond y here, so the loop advances.
            y = end;
        }
    };
    // The PNG is written to the name handed in, not to `path`. `bands` refers to this function's
    // locals and must not outlive the call.
    writeReplacing(path, [&](const std::string& where) {
        writePngBands(where, l.width, l.height, bands, texts, progress);
    });
}

}  // namespace image_util
