// The view a saved picture shows, kept in its PNG text chunks so that the
// picture can be rendered again, at another size, from the file alone.
#pragma once

#include <string>
#include <vector>

#include "geometry.hpp"
#include "png_writer.hpp"

namespace image_util {

struct View {
    double seed = 0;
    ZoomWindow window = FULL_WINDOW;
    int size = 0;  // pixels along each side
    bool thresholded = false;
    friend bool operator==(const View&, const View&) = default;
};

// The largest side a picture is rendered at.
inline constexpr int MAX_PICTURE_SIZE = 16384;

// The text chunks of a saved picture: "Seed" (NumberText), "Window" (first
// row, first column, second row, second column, each NumberText, joined by
// ","), "Size" (decimal), "Thresholded" ("yes" or "no") and "Software"
// ("Quorvane").
std::vector<PngText> viewTexts(double seed, const ZoomWindow& window, int size, bool thresholded);

// The view saved in the PNG at `pngPath`. Throws std::runtime_error naming
// the file and, when the file is readable, the missing or unreadable key.
View readView(const std::string& pngPath);

// Reads "R1,C1,R2,C2" as a window; throws std::runtime_error naming `what`.
ZoomWindow parseWindow(const std::string& text, const std::string& what);

}  // namespace image_util
