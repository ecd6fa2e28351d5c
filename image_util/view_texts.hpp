// Views: a seed and the window of the plane its picture shows.
//
// A view has one text form, used wherever a user types, copies, pastes or
// passes a view, and in saved pictures' "View" text chunk:
//
//     SEED@R1,C1,R2,C2      e.g. 62.9@3.0,3.0,6.0,6.0
//     SEED                  the full window (0,0)-(9,9)
//
// Every number is a NumberText when printed; when read, any decimal or
// exponent form is taken. The window is in the state file's order: first
// corner row and column, then second corner row and column. White space
// before and after the whole text is ignored; inside it none is allowed.
// The seed must be finite and above 0, the coordinates finite.
//
// Saved pictures also keep their view in separate text chunks so that they
// can be rendered again, at another size, from the file alone.
#pragma once

#include <string>
#include <vector>

#include "geometry.hpp"
#include "png_writer.hpp"

namespace image_util {

// A seed and a window: what a picture on screen shows.
struct SeedView {
    double seed = 0;
    ZoomWindow window = FULL_WINDOW;
    friend bool operator==(const SeedView&, const SeedView&) = default;
};

// The text form "SEED@R1,C1,R2,C2" of a view, each number a NumberText.
// Never fails.
std::string viewText(const SeedView& view);

// Reads a view text (see above). Throws std::runtime_error naming the text
// (cut to 60 characters) and the reason: empty, no seed, a seed that is not
// a finite number above 0, a window that is not four finite numbers
// separated by commas.
SeedView parseViewText(const std::string& text);

struct View {
    double seed = 0;
    ZoomWindow window = FULL_WINDOW;
    int size = 0;  // pixels along each side; the width when `height` is set
    bool thresholded = false;
    int supersample = 1;  // each pixel the mean of a block this many pixels square
    int height = 0;       // rows of a picture that is not square; 0: `size` rows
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

// The text chunks of a saved picture: "Seed" (NumberText), "Window" (first
// row, first column, second row, second column, each NumberText, joined by
// ","), "Size" (decimal), "Thresholded" ("yes" or "no") and "Software"
// ("Quorvane"), and "View" (the view text); then "Supersample" (decimal)
// when it is above 1, so that plain pictures keep the chunks they always
// had.
std::vector<PngText> viewTexts(double seed, const ZoomWindow& window, int size, bool thresholded,
                               int supersample = 1);
// The same for a width x height picture: "Size" is "W×H" (sizeChunkText)
// when the sides differ; "Window" is the view's window, not the widened
// one, so that the picture can be made again at any shape.
std::vector<PngText> viewTexts(double seed, const ZoomWindow& window, int width, int height, bool thresholded,
                               int supersample);

// The view saved in the PNG at `pngPath` ("Supersample" absent: 1; a
// "Size" of "W×H" with W != H sets `height`). Throws
// std::runtime_error naming the file and why it cannot be read (see
// readPngTexts), or the missing or unreadable key.
View readView(const std::string& pngPath);

// Reads "R1,C1,R2,C2" as a window; throws std::runtime_error naming `what`.
ZoomWindow parseWindow(const std::string& text, const std::string& what);

}  // namespace image_util
