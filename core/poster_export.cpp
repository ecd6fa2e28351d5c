/*
 * Validates poster and clip requests, works out their dimensions and hands the drawing and file
 * writing to the picture and movie code. Both paths check the whole request before any output
 * starts, and a refusal there is reworded to name the file. A poster is then drawn through a
 * callback that receives the place to write to, while a clip is first turned into a movie
 * specification and written from that. No state is kept between requests.
 */
#include "poster_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "explorer.hpp"
#include "mp4_limits.hpp"
#include "number_text.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"

namespace quorvane {

namespace {

void checkSupersample(int supersample) {
    if (supersample < 1 || supersample > image_util::MAX_SUPERSAMPLE)
        throw std::runtime_error("supersample " + std::to_string(supersample) + " is outside 1 to " +
                                 std::to_string(image_util::MAX_SUPERSAMPLE));
}

void checkSide(int side, const char* what) {
    if (side < 1 || side > MAX_EXPORT_SIDE)
        throw std::runtime_error(std::string(what) + " " + std::to_string(side) + " is outside 1 to " +
                                 std::to_string(MAX_EXPORT_SIDE));
}

}  // namespace

std::string viewFileStem(const image_util::SeedView& view) {
    char hex[9];
    // The shift keeps the high 32 bits, and %08x pads with zeros, so the stem has eight digits
    // even for a small value; with the terminating null that fills the nine characters.
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a64(image_util::viewText(view)) >> 32));
    return image_util::NumberText(view.seed) + "@" + hex;
}

void checkPoster(const PosterRequest& r) {
    checkSide(r.width, "width");
    checkSide(r.height, "height");
    // 0 is let through although it lies below the range, because it stands for no print
    // resolution.
    if (r.dpi != 0 && (r.dpi < image_util::MIN_DPI || r.dpi > image_util::MAX_DPI))
        throw std::runtime_error("dpi " + std::to_string(r.dpi) + " is outside " + std::to_string(image_util::MIN_DPI) +
                                 " to " + std::to_string(image_util::MAX_DPI));
    checkSupersample(r.style.supersample);
    if (r.path.empty()) throw std::runtime_error("the file name is empty");
}

void writeNew(const std::string& path, bool replace, const std::function<void(const std::string& where)>& write) {
    // Only a regular file is replaced: a named pipe at the name would hold
    // the work until something reads it.
    if (replace)
        image_util::writeReplacingFile(path, write);
    else
        image_util::writeNew(path, write);
}

void checkFor(const std::string& path, const char* what, const std::function<void()>& check) {
    try {
        // Only std::runtime_error is reworded; an exception of another type passes through
        // unchanged.
        check();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": cannot make " + what + ": " + e.what());
    }
}

void writePoster(const PosterRequest& r, const image_util::Progress& progress) {
    checkFor(r.path, "a poster", [&] { checkPoster(r); });
    // A square picture is given height 0 instead of its real height, and clipSpec follows the same
    // convention.
    const image_util::View view{r.view, r.width, r.style, r.height != r.width ? r.height : 0};
    const image_util::PngResolution resolution{r.dpi > 0 ? image_util::pixelsPerMetre(r.dpi) : 0};
    writeNew(r.path, r.replace, [&](const std::string& where) {
        image_util::Mt19937 rng;
        // Draws to `where`, not to r.path: the file-writing code decides when the finished picture
        // takes its final name.
        writeViewPicture(where, view, rng, progress, resolution);
    });
}

image_util::PictureSize clipSize(const ClipShape& shape, int side) {
    checkSide(side, "size");
    const long long shorter = std::min(shape.across, shape.down), longer = std::max(shape.across, shape.down);
    // Adding half the divisor before dividing rounds to the nearest pixel. For 16:9 and side 1000,
    // (2 * 1000 * 16 + 9) / 18 is 1778, where the exact value is 1777.8. The long long arithmetic
    // holds the product before the limit is tested.
    const long long other = (2LL * side * longer + shorter) / (2 * shorter);
    // The longer side is never below `side`, which is already at least 1, so only the upper limit
    // needs a test. It must come before the narrowing to int.
    if (other > MAX_EXPORT_SIDE)
        throw std::runtime_error("a " + std::string(shape.name) + " frame " + std::to_string(side) +
                                 " pixels on its shorter side is " + std::to_string(other) +
                                 " on its longer side, above " + std::to_string(MAX_EXPORT_SIDE));
    const int o = static_cast<int>(other);
    if (!movie::mp4SizeFits(o, side))
        throw std::runtime_error("a " + std::string(shape.name) + " frame " + std::to_string(side) +
                                 " pixels on its shorter side is larger than FFmpeg's movies take (at most " +
                                 std::to_string(movie::MAX_MOVIE_SIDE) + " x " + std::to_string(movie::MAX_MOVIE_SIDE) +
                                 " or as many pixels)");
    // The computed side goes where the shape is longer: with side 1080, 16:9 gives 1920 x 1080 and
    // 9:16 gives 1080 x 1920.
    return shape.across >= shape.down ? image_util::PictureSize{o, side} : image_util::PictureSize{side, o};
}

movie::MovieSpec clipSpec(const ClipRequest& r) {
    const image_util::PictureSize size = clipSize(r.shape, r.side);
    if (r.seconds < 1 || r.seconds > MAX_CLIP_SECONDS)
        throw std::runtime_error("length " + std::to_string(r.seconds) + " s is outside 1 to " +
                                 std::to_string(MAX_CLIP_SECONDS) + " s");
    // The message spells out the rates, so it has to change together with CLIP_FPS.
    if (std::find(CLIP_FPS.begin(), CLIP_FPS.end(), r.fps) == CLIP_FPS.end())
        throw std::runtime_error(std::to_string(r.fps) + " frames a second is not one of 24, 25, 30 and 60");
    checkSupersample(r.style.supersample);
    if (r.start == r.view.window)
        throw std::runtime_error("the movie would start and end at the same view, " + image_util::viewText(r.view) +
                                 ": it would stand still");
    if (r.path.empty()) throw std::runtime_error("the file name is empty");
    const image_util::View end{r.view, size.width, r.style, size.height == size.width ? 0 : size.height};
    // The limits above keep the frame count at 600 * 60 = 36000 or less, well within an int.
    return movie::zoomMovie(end, r.start, r.seconds * r.fps, r.fps);
}

void writeClip(const ClipRequest& r, const image_util::Progress& progress) {
    movie::MovieSpec spec;
    // Building the specification is itself the check, so the frame size and limits are worked out
    // once and `spec` is filled only when they hold.
    checkFor(r.path, "a movie", [&] { spec = clipSpec(r); });
    movie::writeMovie(r.path, spec, progress, r.replace);
}

}  // namespace quorvane
