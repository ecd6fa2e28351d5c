/*
 * Turns palette numbers, palette files and palette texts into 256-entry gradients, and recolours
 * pixels through them by luminance. Each source is first reduced to a list of stops, which
 * paletteGradient spreads round the cycle; the text kept beside a gradient is enough for
 * paletteFromText to build that same gradient again. Bad input is refused with an exception while
 * a palette is being made or a cycle checked, so the pixel loops at the end check nothing and rely
 * on their callers for buffer sizes. No state is shared between calls.
 */
#include "palette.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "line_reader.hpp"
#include "number_text.hpp"
#include "random.hpp"

namespace image_util {

// The order of draws is part of what a palette number means: the count first, then R, G and B of
// each stop in turn. An extra or reordered draw would change the colours of every saved picture
// that names its palette by number.
std::vector<Rgb> numberedPaletteStops(std::uint64_t n) {
    Mt19937 rng;
    rng.seedFromKey(n);
    // Gives 3 to 8 stops, provided indexBelow(6) returns 0 to 5.
    const std::uint32_t count = 3 + rng.indexBelow(6);
    std::vector<Rgb> stops(count);
    for (Rgb& stop : stops)
        for (std::uint8_t& c : stop) c = static_cast<std::uint8_t>(rng.next32() >> 24);
    return stops;
}

Gradient paletteGradient(const std::vector<Rgb>& stops) {
    if (stops.empty()) throw std::invalid_argument("a palette needs at least one colour");
    if (stops.size() > MAX_PALETTE_COLOURS)
        throw std::invalid_argument("a palette of " + std::to_string(stops.size()) + " colours has more than " +
                                    std::to_string(MAX_PALETTE_COLOURS));
    // Signed arithmetic is needed below, because to - from is negative wherever a channel falls.
    const long k = static_cast<long>(stops.size());
    Gradient gradient{};
    for (long e = 0; e < 256; ++e) {
        // With 3 stops, entry 100 gives i = 300 / 256 = 1, j = 2 and t = 300 - 256 = 44; a channel
        // going from 0 to 255 then becomes (255 * 44 + 128) / 256 = 44. With more than 256 stops,
        // i advances by more than one at some entries, so some stops are passed over.
        const long i = e * k / 256;
        // The wrap joins the last stop to the first; with a single stop j equals i and the
        // gradient is flat.
        const long j = (i + 1) % k;
        const long t = e * k - 256 * i;
        for (int c = 0; c < 3; ++c) {
            const long from = stops[static_cast<std::size_t>(i)][c], to = stops[static_cast<std::size_t>(j)][c];
            gradient[static_cast<std::size_t>(e)][c] = static_cast<std::uint8_t>((256 * from + (to - from) * t + 128) / 256);
        }
    }
    return gradient;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; }

// The views point into the caller's line, which must outlive them. No word is ever empty, so
// callers may read the first character of each one.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t begin = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > begin) out.push_back(line.substr(begin, i - begin));
    }
    return out;
}

// The ending includes its dot. A dot before the last slash belongs to a directory, so
// "sets.gpl/warm" has no ending.
std::string lowerEnding(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ending = path.substr(dot);
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ending;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// One colour channel: a whole number 0-255.
std::uint8_t channel(std::string_view word, const std::string& where) {
    // Nine digits at most keeps std::stol below from overflowing even where long has 32 bits.
    bool digits = !word.empty() && word.size() <= 9;
    for (char c : word) digits = digits && c >= '0' && c <= '9';
    // Only the wording of the error is chosen here: "-5" is reported as outside the range, "12.5"
    // as not a whole number.
    if (!digits) {
        bool number = !word.empty();
        std::size_t start = word[0] == '-' || word[0] == '+' ? 1 : 0;
        number = number && start < word.size();
        for (std::size_t i = start; i < word.size(); ++i) number = number && word[i] >= '0' && word[i] <= '9';
        if (number)
            throw std::runtime_error(where + ": the value " + shownText(std::string(word)) + " is outside 0-255");
        throw std::runtime_error(where + ": \"" + shownText(std::string(word)) +
                                 "\" is not a whole number from 0 to 255");
    }
    const long value = std::stol(std::string(word));
    if (value > 255) throw std::runtime_error(where + ": the value " + std::string(word) + " is outside 0-255");
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<Rgb> readPaletteFile(const std::string& path) {
    const std::string ending = lowerEnding(path);
    const bool gpl = ending == ".gpl";
    if (!gpl && ending != ".map")
        throw std::runtime_error(path + ": a palette file's name ends in .gpl or .map");
    const LineFormat format{gpl ? "a GIMP palette" : "a palette map", "lines", MAX_PALETTE_FILE_BYTES,
                            std::numeric_limits<std::size_t>::max(), 0};
    std::vector<TextLine> lines;
    try {
        lines = readLines(path, format);
    } catch (const FileError& e) {
        // Rethrown as std::runtime_error, the type the header promises for an unreadable file.
        throw std::runtime_error(std::string("cannot read the palette ") + e.what());
    }
    std::vector<Rgb> stops;
    // A .map file has no header line, so it counts as already seen.
    bool header = !gpl;
    for (const TextLine& line : lines) {
        const std::vector<std::string_view> w = words(line.text);
        // Skipping comes before the header test, so blank and "#" lines may stand above "GIMP
        // Palette".
        if (w.empty() || w[0][0] == '#') continue;
        const std::string where = path + ":" + std::to_string(line.number);
        if (!header) {
            if (line.text.rfind("GIMP Palette", 0) != 0)
                throw std::runtime_error(where + ": a GIMP palette starts with the line \"GIMP Palette\", not \"" +
                                         shownText(line.text) + "\"");
            header = true;
            continue;
        }
        // Accepted anywhere after the header, even between colours.
        if (gpl && (startsWith(w[0], "Name:") || startsWith(w[0], "Columns:"))) continue;
        if (w.size() < 3)
            throw std::runtime_error(where + ": \"" + shownText(line.text) + "\" is not three numbers R G B");
        // Tested before the push, so exactly MAX_PALETTE_COLOURS colours pass and the next one
        // throws.
        if (stops.size() == MAX_PALETTE_COLOURS)
            throw std::runtime_error(path + ": holds more than " + std::to_string(MAX_PALETTE_COLOURS) + " colours");
        // Braces evaluate left to right, so the leftmost bad channel is the one reported. Words
        // after the third, such as a colour's name, are ignored.
        stops.push_back({channel(w[0], where), channel(w[1], where), channel(w[2], where)});
    }
    if (stops.empty()) throw std::runtime_error(path + ": holds no colours");
    return stops;
}

std::string stopsText(const std::vector<Rgb>& stops) {
    std::vector<Rgb> written = stops;
    // Without a second stop the text would hold no ".", and paletteFromText would take it for a
    // number.
    if (written.size() == 1) written.push_back(written[0]);
    if (written.size() > 256) {
        // Reading these 256 entries back as stops gives t = 0 throughout, so each entry reproduces
        // itself exactly.
        const Gradient g = paletteGradient(stops);
        written.assign(g.begin(), g.end());
    }
    static const char* hex = "0123456789abcdef";
    std::string text;
    // Six hex digits and a separator for each stop.
    text.reserve(written.size() * 7);
    for (const Rgb& stop : written) {
        if (!text.empty()) text += '.';
        for (std::uint8_t c : stop) {
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

namespace {

constexpr long long MAX_PALETTE_NUMBER = std::numeric_limits<long long>::max();

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::uint64_t paletteNumber(const std::string& text, const std::string& what) {
    return static_cast<std::uint64_t>(parseInteger(text, what, 1, MAX_PALETTE_NUMBER));
}

Palette numbered(std::uint64_t n) {
    return {std::to_string(n), paletteGradient(numberedPaletteStops(n))};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The number form is tried before the file endings. A sign and leading zeros are tolerated and
// dropped from the stored text: "+007" becomes palette "7".
Palette paletteFromSpec(const std::string& spec) {
    const std::string what = "palette \"" + shownText(spec) + "\"";
    std::string_view body = spec;
    const bool sign = !body.empty() && (body[0] == '-' || body[0] == '+');
    if (allDigits(sign ? body.substr(1) : body)) {
        if (sign && body[0] == '-')
            throw std::runtime_error("palette " + spec + " is negative: palettes are numbered from 1");
        const std::string_view digits = sign ? body.substr(1) : body;
        // Zero in any spelling, such as "000", gets its own message before the number is parsed.
        if (digits.find_first_not_of('0') == std::string_view::npos)
            throw std::runtime_error("palette " + spec + ": palettes are numbered from 1");
        return numbered(paletteNumber(std::string(digits), "palette"));
    }
    const std::string ending = lowerEnding(spec);
    if (ending != ".gpl" && ending != ".map")
        throw std::runtime_error(what + " is neither a palette number (a whole number from 1) nor a .gpl or .map file");
    const std::vector<Rgb> stops = readPaletteFile(spec);
    return {stopsText(stops), paletteGradient(stops)};
}

// Stricter than paletteFromSpec: signs and leading zeros are refused, so a numbered palette has
// just one text. Upper-case hex is accepted, but stopsText writes it back in lower case.
Palette paletteFromText(const std::string& text) {
    if (text.empty()) return {};
    const std::string what = "palette \"" + shownText(text) + "\"";
    if (text.find('.') == std::string::npos) {
        if (!allDigits(text) || text[0] == '0')
            throw std::runtime_error(what + " is neither a palette number from 1 nor colours RRGGBB joined by \".\"");
        return numbered(paletteNumber(text, "palette"));
    }
    std::vector<Rgb> stops;
    std::size_t start = 0;
    // The <= lets a trailing "." produce one last empty part, which is then refused; after a
    // normal last stop, start is size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        const std::string_view part = std::string_view(text).substr(start, dot - start);
        Rgb stop{};
        bool good = part.size() == 6;
        for (std::size_t c = 0; good && c < 3; ++c) {
            const int hi = hexDigit(part[2 * c]), lo = hexDigit(part[2 * c + 1]);
            good = hi >= 0 && lo >= 0;
            // A bad digit leaves a meaningless value here, but good is already false and the stop
            // is never used.
            stop[c] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        if (!good)
            throw std::runtime_error(what + ": \"" + shownText(std::string(part)) +
                                     "\" is not a colour RRGGBB in hexadecimal");
        // 256 is also the most stopsText ever writes, so its output can always be read back.
        if (stops.size() == 256)
            throw std::runtime_error(what + " has more than 256 colours");
        stops.push_back(stop);
        start = dot + 1;
    }
    return {stopsText(stops), paletteGradient(stops)};
}

// Counts separators without checking the text: two dots mean three colours.
std::string paletteName(const std::string& text) {
    if (text.empty()) return "colours as drawn";
    if (text.find('.') == std::string::npos) return "palette " + text;
    std::size_t colours = 1;
    for (char c : text) colours += c == '.';
    return "a palette of " + std::to_string(colours) + " colours";
}

void checkCycle(double cycle, const std::string& what) {
    // The isfinite test is what catches NaN, which passes both comparisons.
    if (!std::isfinite(cycle) || cycle < 0 || cycle >= 1)
        throw std::runtime_error(what + " " + NumberText(cycle) +
                                 " is outside [0, 1): a cycle offset is a fraction of a turn, from 0 up to below 1");
}

// The mask matters near a full turn: 0.999 gives 255.744, rounds to 256 and wraps to step 0, while
// 0.25 gives 64.
int cycleStep(double cycle) { return static_cast<int>(std::llround(256.0 * cycle) & 255); }

void mapPixels(const Gradient& gradient, int step, std::uint8_t* rgb, std::size_t pixels) {
    const unsigned s = static_cast<unsigned>(step);
    for (std::size_t k = 0; k < pixels; ++k, rgb += 3) {
        // The index is computed from all three channels before any is overwritten, which makes
        // working in place possible. It wraps round the cycle: luminance 200 with step 100 reads
        // entry 300 & 255 = 44.
        const Rgb& c = gradient[(luminance(rgb[0], rgb[1], rgb[2]) + s) & 255u];
        rgb[0] = c[0];
        rgb[1] = c[1];
        rgb[2] = c[2];
    }
}

void luminancePlane(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* lum) {
    for (std::size_t k = 0; k < pixels; ++k, rgb += 3) lum[k] = luminance(rgb[0], rgb[1], rgb[2]);
}

// Leaves lum untouched, so the same plane can be mapped again with another step.
void mapLuminance(const Gradient& gradient, int step, const std::uint8_t* lum, std::size_t pixels,
                  std::uint8_t* rgb) {
    const unsigned s = static_cast<unsigned>(step);
    for (std::size_t k = 0; k < pixels; ++k, rgb += 3) {
        const Rgb& c = gradient[(lum[k] + s) & 255u];
        rgb[0] = c[0];
        rgb[1] = c[1];
        rgb[2] = c[2];
    }
}

PaletteMapping::PaletteMapping(const std::string& text, double cycle) {
    // Checked first, so a bad cycle throws even when the text is empty and no mapping would take
    // place.
    checkCycle(cycle, "cycle");
    const Palette palette = paletteFromText(text);
    active_ = !palette.none();
    gradient_ = palette.gradient;
    step_ = cycleStep(cycle);
}

}  // namespace image_util
