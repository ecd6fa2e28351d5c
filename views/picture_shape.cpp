#include "picture_shape.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "number_text.hpp"

namespace image_util {

namespace {

// The separators accepted between width and height.
constexpr std::string_view SEPARATORS[] = {"x", "X", "\xC3\x97" /* × in UTF-8 */, "\xD7" /* × in Latin-1 */};

PictureSize parsePair(std::string_view text, std::string_view what, int maxSide,
                      std::initializer_list<std::string_view> separators) {
    for (std::string_view sep : separators) {
        const std::size_t at = text.find(sep);
        if (at == std::string_view::npos || at == 0) continue;  // "x" alone is no pair
        // A side's message quotes the whole text as typed as well as the
        // side: "12x" reads better than the empty height alone.
        const std::string w = std::string(what) + " \"" + shownText(std::string(text)) + "\"";
        const int width = static_cast<int>(parseInteger(text.substr(0, at), w + " width", 1, maxSide));
        const int height = static_cast<int>(parseInteger(text.substr(at + sep.size()), w + " height", 1, maxSide));
        return {width, height};
    }
    const int side = static_cast<int>(parseInteger(text, what, 1, maxSide));
    return {side, side};
}

}  // namespace

PictureSize parsePictureSize(std::string_view text, std::string_view what, int maxSide) {
    return parsePair(text, what, maxSide, {SEPARATORS[0], SEPARATORS[1], SEPARATORS[2]});
}

std::string pictureSizeText(int width, int height) {
    return width == height ? std::to_string(width) : std::to_string(width) + "x" + std::to_string(height);
}

std::string sizeChunkText(int width, int height) {
    return width == height ? std::to_string(width) : std::to_string(width) + "\xD7" + std::to_string(height);
}

PictureSize parseSizeChunk(std::string_view text, int maxSide) {
    // UTF-8 first: its second byte is not Latin-1's sign.
    return parsePair(text, "size", maxSide, {SEPARATORS[2], SEPARATORS[3], SEPARATORS[0]});
}

PictureSize scaledToLongerSide(const PictureSize& saved, int side) {
    if (saved.width == saved.height) return {side, side};
    const long long longer = std::max(saved.width, saved.height), shorter = std::min(saved.width, saved.height);
    const int scaled = static_cast<int>(std::max<long long>(1, (2LL * side * shorter + longer) / (2 * longer)));
    return saved.width > saved.height ? PictureSize{side, scaled} : PictureSize{scaled, side};
}

std::uint32_t pixelsPerMetre(int dpi) {
    if (dpi < MIN_DPI || dpi > MAX_DPI)
        throw std::invalid_argument("dpi " + std::to_string(dpi) + " is outside " + std::to_string(MIN_DPI) + " to " +
                                    std::to_string(MAX_DPI));
    // dpi / 0.0254 = dpi * 10000 / 254; the numerator is even and the half
    // odd, so there is never a tie.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254);
}

}  // namespace image_util
