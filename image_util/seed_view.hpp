// What a picture shows and how it is rendered, apart from its size.
//
// A SeedView is a seed and the window of the plane its picture shows: what
// the history, the state file and every view text hold. A RenderStyle is
// what a render does with it beside the size: thresholding and
// supersampling. The frame renderer and the band and row sources here take
// them as they are; views/view_texts.hpp builds the full View (a SeedView
// at a size in a style) from them.
#pragma once

#include <string>
#include <utility>

#include "geometry.hpp"

namespace image_util {

// A seed and a window: what a picture on screen shows. A bred view also
// has a genome (genome.hpp): its canonical text, whose leftmost seed is
// `seed`; the tree is then the genome's (breeding.hpp). For a plain seed
// `genome` is empty.
//
// A view may also carry a palette (palette.hpp): its text, empty for the
// colours as drawn, and the cycle offset it is turned by, in [0, 1). The
// renderers here map their pixels through it after thresholding.
struct SeedView {
    SeedView() = default;
    constexpr SeedView(double seed_, const ZoomWindow& window_ = FULL_WINDOW) : seed(seed_), window(window_) {}
    SeedView(double seed_, const ZoomWindow& window_, std::string genome_)
        : seed(seed_), window(window_), genome(std::move(genome_)) {}

    double seed = 0;
    ZoomWindow window = FULL_WINDOW;
    std::string genome;
    std::string palette;  // a palette text (palette.hpp); empty: colours as drawn
    double cycle = 0;     // the palette's cycle offset, in [0, 1)
    friend bool operator==(const SeedView&, const SeedView&) = default;
};

// How a view is rendered: thresholded or not, and each pixel the mean of
// a block `supersample` pixels square (1: the plain picture; see
// supersample.hpp). Passed as one value so that the flag and the count
// cannot trade places in a call.
struct RenderStyle {
    bool thresholded = false;
    int supersample = 1;
    friend bool operator==(const RenderStyle&, const RenderStyle&) = default;
};

}  // namespace image_util
