// Palettes: a picture's colours mapped through a cyclic gradient.
//
// A palette is K colours (stops), 1 <= K <= MAX_PALETTE_COLOURS, from one of
//
//     N          palette number N (a whole number from 1): K and its colours
//                are drawn by the generator (random.hpp) keyed by N, so a
//                palette is the same everywhere from its number alone:
//                K = 3 + indexBelow(6), then per stop R, G, B each the top
//                8 bits of next32()
//     FILE.gpl   a GIMP palette: "GIMP Palette", then "Name:" / "Columns:"
//                lines, "#" comments and one "R G B [name]" line per colour
//     FILE.map   one "R G B" line per colour (more words after the three
//                numbers, blank lines and "#" lines are passed over)
//
// The gradient. A palette's gradient is 256 entries around a cycle; stop i
// stands at entry 256·i/K and the entries between two stops go linearly in
// RGB from one to the next, the last stop joined back to the first. In
// integers, for entry e (0 <= e < 256) and each channel:
//
//     i    = (e·K) div 256          the stop at or before e
//     j    = (i + 1) mod K          the stop after it
//     t    = e·K − 256·i            how far along, in 256ths (0 <= t < 256)
//     c[e] = (256·c_i + (c_j − c_i)·t + 128) div 256
//
// that is c_i + (c_j − c_i)·t/256 rounded to the nearest whole number,
// halves up (the dividend is never negative). A palette of 256 colours is
// its own gradient (t is always 0), so a .map of 256 lines is the gradient
// itself.
//
// The mapping. A pixel (R, G, B) of the picture as drawn (after
// thresholding and supersampling, before the grid) becomes
//
//     L   = (299·R + 587·G + 114·B + 500) div 1000      its luminance, 0..255
//     out = gradient[(L + S) mod 256]
//
// where S = round(256·F), halves up, is the cycle step of a cycle offset F
// in [0, 1): turning the palette by F of a turn. mapPixels is that, and
// luminancePlane + mapLuminance split it in two so that a picture whose
// palette turns is reduced to luminance once and each turn costs one table
// look-up per pixel.
//
// A palette's text. A palette travels as text (in view texts and saved
// pictures' chunks, views/view_texts.hpp): a numbered palette is its
// number, "7"; any other is its stops, each RRGGBB in lower-case hex,
// joined by ".": "ff8800.0044aa.ffffff". A text with a "." is stops, one
// without is a number; a palette of one colour is written with that colour
// twice (the same gradient), and one of more than 256 colours as its 256
// gradient entries (again the same gradient), so that a file's palette
// needs neither the file nor more than 256 stops to be made again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image_util {

using Rgb = std::array<std::uint8_t, 3>;
using Gradient = std::array<Rgb, 256>;

inline constexpr std::size_t MAX_PALETTE_COLOURS = 4096;
// The largest .gpl or .map file read: 4096 colour lines with names and
// comments fit easily.
inline constexpr std::size_t MAX_PALETTE_FILE_BYTES = std::size_t{1} << 20;

// A palette ready to map with: its text (see above; empty for colours as
// drawn) and its gradient.
struct Palette {
    std::string text;
    Gradient gradient{};
    bool none() const { return text.empty(); }
};

// The stops of palette number n (n >= 1; see above). Never fails.
std::vector<Rgb> numberedPaletteStops(std::uint64_t n);

// The 256-entry gradient of `stops` (see above). Throws
// std::invalid_argument when there are none or more than
// MAX_PALETTE_COLOURS.
Gradient paletteGradient(const std::vector<Rgb>& stops);

// The colours of a .gpl or .map file (chosen by its ending, any case).
// Throws std::runtime_error naming the file, the line where there is one,
// the value and the reason: missing or unreadable, not a .gpl or .map
// name, a .gpl without its "GIMP Palette" line, text in place of a
// number, a value outside 0-255, a line with fewer than three numbers, no
// colours, or more than MAX_PALETTE_COLOURS.
std::vector<Rgb> readPaletteFile(const std::string& path);

// The text of a palette of `stops` that are not numbered (see above).
// Never fails for 1 to MAX_PALETTE_COLOURS stops.
std::string stopsText(const std::vector<Rgb>& stops);

// The palette a user names: N, a .gpl or a .map file (see above), its text
// made canonical. Throws std::runtime_error naming the palette as given
// and the reason: a number below 1 or too large, text that is neither a whole
// number nor a file ending .gpl or .map, or a file readPaletteFile refuses.
Palette paletteFromSpec(const std::string& spec);

// The palette of a palette text (see above; empty: colours as drawn).
// Throws std::runtime_error naming the text and the reason.
Palette paletteFromText(const std::string& text);

// The name the window shows for a palette text: "palette 7", or "a palette
// of 3 colours". Empty text: "colours as drawn". Never fails.
std::string paletteName(const std::string& text);

// Checks a cycle offset: finite and in [0, 1). Throws std::runtime_error
// naming `what`, the value and the reason.
void checkCycle(double cycle, const std::string& what);

// S = round(256·F), halves up, mod 256, for F in [0, 1). Never fails.
int cycleStep(double cycle);

// Luminance (299·R + 587·G + 114·B + 500) div 1000 of one pixel.
inline std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Maps `pixels` RGB pixels at `rgb` in place: each becomes
// gradient[(L + step) mod 256]. Never fails.
void mapPixels(const Gradient& gradient, int step, std::uint8_t* rgb, std::size_t pixels);

// The luminance of each of `pixels` RGB pixels at `rgb` into `lum`.
void luminancePlane(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* lum);

// gradient[(lum[k] + step) mod 256] into pixel k of `rgb`, for `pixels`
// pixels: mapPixels of the picture `lum` was taken from.
void mapLuminance(const Gradient& gradient, int step, const std::uint8_t* lum, std::size_t pixels,
                  std::uint8_t* rgb);

// A palette text and cycle offset applied to pictures: mapPixels with the
// gradient of `text` (made once here) and step cycleStep(cycle); does
// nothing for an empty text. The constructor throws as paletteFromText
// and checkCycle do.
class PaletteMapping {
public:
    PaletteMapping() = default;
    PaletteMapping(const std::string& text, double cycle);
    bool active() const { return active_; }
    void apply(std::uint8_t* rgb, std::size_t pixels) const {
        if (active_) mapPixels(gradient_, step_, rgb, pixels);
    }

private:
    bool active_ = false;
    Gradient gradient_{};
    int step_ = 0;
};

}  // namespace image_util
