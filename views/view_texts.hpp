// Views: a seed and the window of the plane its picture shows.
//
// A view has one text form, used wherever a user types, copies, pastes or
// passes a view, and in saved pictures' "View" text chunk:
//
//     SEED@R1,C1,R2,C2      e.g. 62.9@3.0,3.0,6.0,6.0
//     SEED                  the full window (0,0)-(9,9)
//     GENOME@R1,C1,R2,C2    a bred tree (genome.hpp), e.g. 62.9~3~11@3.0,3.0,6.0,6.0
//
//     VIEW;palette=P[;cycle=F]   with a palette (palette.hpp), e.g.
//                           62.9@3.0,3.0,6.0,6.0;palette=7;cycle=0.25
//
// P is a palette text: a palette number, or colours RRGGBB joined by "."
// ("ff8800.0044aa.ffffff"), never a file's name; F is the cycle offset in
// [0, 1), written only when it is not 0. A view without a palette is
// written as it always was.
//
// A genome stands wherever a seed does; the view's `seed` is then its
// leftmost seed and `genome` its canonical text. A plain seed is printed
// and kept exactly as before (its `genome` is empty).
//
// Every number is a NumberText when printed; when read, any decimal or
// exponent form is taken. The window is in the state file's order: first
// corner row and column, then second corner row and column. White space
// before and after the whole text, around "@" and around the commas is
// ignored ("62.9 @ 3, 3, 6, 6"); inside a number none is allowed.
//
// One rule decides which views exist, wherever a view enters the program
// (the window's Go to, paste and open, the command line's --seed, --window,
// --view and --from, saved pictures, the state file): the seed is finite
// and above 0 (its bits key the generator; every seed the program draws is
// one), the four coordinates are finite, and so is the span of each axis
// (second minus first), so that every pixel's coordinate and every cell a
// zoom makes of the window is a finite number. A view that passes is
// rendered, printed, and read back as the same view.
//
// Saved pictures also keep their view in separate text chunks so that they
// can be rendered again, at another size, from the file alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "genome.hpp"
#include "geometry.hpp"
#include "png_writer.hpp"
#include "seed_view.hpp"

namespace image_util {

// The text form "SEED@R1,C1,R2,C2" of a view, each number a NumberText.
// Never fails.
std::string viewText(const SeedView& view);

// The one rule for seeds (checkSeed, genome.hpp) and windows (see above).
// Throws std::runtime_error naming `what` (e.g. "--window"), the value and
// the reason.
void checkWindow(const ZoomWindow& window, const std::string& what);

// Reads a seed: a finite number above 0, white space around it ignored.
// Throws std::runtime_error naming `what`, the text and the reason.
double parseSeed(const std::string& text, const std::string& what);

// Reads a view text (see above). Throws std::runtime_error naming the text
// (as shownText shows it) and the reason: empty, no seed, a seed that is
// not a finite number above 0, a genome that does not read (genome.hpp),
// a window that is not four finite numbers separated by commas, or whose
// span is not finite.
SeedView parseViewText(const std::string& text);

// Reads the palette part after ";" of a view text ("palette=P;cycle=F")
// into `view`. Throws std::runtime_error naming the item and the reason.
void readPaletteSuffix(const std::string& text, SeedView& view);

// The text of a view's tree: its genome when bred, else its seed as
// NumberText. Never fails.
std::string treeText(const SeedView& view);

// The one rule that makes a file name of a bred tree's text (its genome,
// or a view text that starts with one): "(", ")" and "*" written "[", "]"
// and "x" (characters no file system refuses and a shell passes as they
// are), so that no two texts share a name. A text longer than
// BRED_STEM_MAX characters gives its first characters, "@" and the 16 hex
// digits of the FNV-1a hash (fnv1a64) of the whole text, so that a name
// with a suffix ("-x4.png") stays within 100 characters, far below a file
// system's 255 bytes, however long the genome. A smaller `max` (a name
// with more after it: a palette's) cuts it the same way at `max`
// characters (at least 18, "@" and the hash after one character). Never
// fails.
inline constexpr std::size_t BRED_STEM_MAX = 90;
std::string bredFileStem(std::string_view text, std::size_t max = BRED_STEM_MAX);

// The name a kept view's thumbnail is given, before ".png": a plain seed's
// view text as it is; a bred view's view text made a file name by
// bredFileStem. Never fails.
std::string keptFileStem(const SeedView& view);

// Reads the text of a tree: a seed or a genome, white space around it
// ignored, into `view`'s seed and genome (the window is left alone).
// Throws std::runtime_error naming `what`, the text and the reason.
void parseTreeText(const std::string& text, const std::string& what, SeedView& view);

// A picture to render: a seed view (seed and window, seed_view.hpp) at a
// size, in a style. A View is a SeedView, so it passes wherever only the
// seed and window are asked for (viewText, file names, the view checks).
struct View : SeedView {
    View() = default;
    View(const SeedView& view, int size_ = 0, RenderStyle style_ = {}, int height_ = 0)
        : SeedView(view), size(size_), style(style_), height(height_) {}
    // A plain seed's view, its style spelt out.
    View(double seed_, const ZoomWindow& window_, int size_, bool thresholded = false, int supersample = 1,
         int height_ = 0)
        : SeedView(seed_, window_), size(size_), style{thresholded, supersample}, height(height_) {}

    int size = 0;       // pixels along each side; the width when `height` is set
    RenderStyle style;  // thresholding and supersampling
    int height = 0;     // rows of a picture that is not square; 0: `size` rows
    friend bool operator==(const View&, const View&) = default;

    int width() const { return size; }
    int rows() const { return height > 0 ? height : size; }
};

// The largest side a picture is rendered at in the window (output
// resolution, state file).
inline constexpr int MAX_PICTURE_SIZE = 16384;
// The largest side the command-line renderer renders at. Pictures are
// streamed through the encoder a few rows at a time, so memory grows with
// the side, not the area: a 65535-square picture (12.9 GB of pixels) needs
// about as much as one at 16384.
inline constexpr int MAX_RENDER_SIZE = 65535;

// The text chunks of a saved picture of `view`: "Seed" (NumberText),
// "Window" (first row, first column, second row, second column, each
// NumberText, joined by ","), "Size" (decimal), "Thresholded" ("yes" or
// "no") and "Software" ("Quorvane"), and "View" (the view text); then
// "Supersample" (decimal) when it is above 1, so that plain pictures keep
// the chunks they always had. For a width x height picture "Size" is "W×H"
// (sizeChunkText) when the sides differ; "Window" is the view's window,
// not the widened one, so that the picture can be made again at any shape.
// A view with a palette adds "Palette" (its text) and, when its cycle
// offset is not 0, "Cycle" (NumberText).
std::vector<PngText> viewTexts(const View& view);

// The one reader of a saved picture's view chunks (viewTexts writes them).
//
// readView: what the picture was rendered from, to render it again: "Seed",
// "Window", "Size" and "Thresholded" must be there ("Supersample" absent:
// 1; a "Size" of "W×H" with W != H sets `height`), and a "View" text, when
// there, must name the same seed and window; a bred view's genome comes
// from its "View" text ("Seed" holds its leftmost seed). Throws
// std::runtime_error naming the file and why it cannot be read (see
// readPngTexts), or the missing, unreadable or disagreeing key.
View readView(const std::string& pngPath);

// The same from the texts of the PNG at `pngPath`, already read (see
// readPngTexts); throws naming `pngPath` as readView does.
View viewFromTexts(const std::vector<PngText>& texts, const std::string& pngPath);

// readSavedView: only the view, as the window opens a picture: from the
// "View" text, or from "Seed" and "Window" when there is none. Throws
// std::runtime_error naming the file and the reason (no view: "holds no
// view").
SeedView readSavedView(const std::string& pngPath);

// Reads "R1,C1,R2,C2" as a window (white space around the numbers
// ignored) under the one rule; throws std::runtime_error naming `what`.
ZoomWindow parseWindow(const std::string& text, const std::string& what);

}  // namespace image_util
