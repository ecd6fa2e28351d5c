/*
 * Makes looping animations from one view, in two kinds: a cycle loop turns the view's palette once
 * round over a fixed picture, and a breathe loop draws the view from a tree altered for each
 * frame's point in the loop. LoopFrames does the work its frames share once, in its constructor;
 * frame(k) then gives a band source for one picture. Run checkLoop before building it, since it
 * takes the size and frame count as already checked. writeLoop feeds the frames in order to an
 * MP4, WebP or animated PNG writer, while writeLoopFrame saves one frame as a still PNG.
 */
#include "loop.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "apng_writer.hpp"
#include "breathe.hpp"
#include "breeding.hpp"
#include "file_output.hpp"
#include "mp4_limits.hpp"
#include "mp4_writer.hpp"
#include "palette.hpp"
#include "picture_shape.hpp"
#include "png_file.hpp"
#include "random.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"
#include "webp_animation.hpp"

namespace movie {

using image_util::Progress;

const char* loopKindName(LoopKind kind) { return kind == LoopKind::Cycle ? "cycle" : "breathe"; }

// Matches exactly, so "Cycle" is refused, unlike the file extensions in loopFormatOf, which may be
// in either case. The two words must stay those of loopKindName, so that a written name reads back
// as the same kind.
LoopKind parseLoopKind(const std::string& text) {
    if (text == "breathe") return LoopKind::Breathe;
    if (text == "cycle") return LoopKind::Cycle;
    throw std::runtime_error("loop kind \"" + text.substr(0, 40) + "\" is not one of breathe, cycle");
}

LoopFormat loopFormatOf(const std::string& path) {
    // std::filesystem gives a name such as ".mp4" no extension at all, so a path with nothing
    // before the dot is refused.
    std::string extension = std::filesystem::path(path).extension().string();
    // std::tolower is undefined for negative values other than EOF, and a byte above 127 is
    // negative where char is signed, hence the cast to unsigned char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".mp4") return LoopFormat::Mp4;
    if (extension == ".webp") return LoopFormat::Webp;
    if (extension == ".png") return LoopFormat::Png;
    throw std::runtime_error(path.substr(0, 80) + ": " +
                             (extension.empty() ? std::string("no extension")
                                                : "the extension \"" + extension.substr(0, 20) + "\"") +
                             " names no loop format (.mp4, .webp or .png)");
}

const char* loopFormatName(LoopFormat format) {
    switch (format) {
        case LoopFormat::Mp4: return "MP4";
        case LoopFormat::Webp: return "WebP";
        case LoopFormat::Png: return "animated PNG";
    }
    return "";
}

// The limits on frames, rate and smallest size hold for every format, and the largest size depends
// on the format. Passing here is what lets later code divide by the frame count, size its buffers
// from w and h, and narrow the rate to 16 bits.
void checkLoop(const LoopSpec& spec, LoopFormat format) {
    if (spec.frames < MIN_LOOP_FRAMES || spec.frames > MAX_LOOP_FRAMES)
        throw std::runtime_error("a loop of " + std::to_string(spec.frames) + " frames: a loop has " +
                                 std::to_string(MIN_LOOP_FRAMES) + " to " + std::to_string(MAX_LOOP_FRAMES) +
                                 " frames");
    if (spec.fps < 1 || spec.fps > 240)
        throw std::runtime_error("a loop at " + std::to_string(spec.fps) + " frames a second (from 1 to 240)");
    const int w = spec.view.width(), h = spec.view.rows();
    const std::string size = image_util::pictureSizeText(w, h);
    if (w < 1 || h < 1) throw std::runtime_error("a loop of size " + size);
    switch (format) {
        case LoopFormat::Mp4:
            if (!mp4SizeFits(w, h) || w > image_util::MAX_PICTURE_SIZE || h > image_util::MAX_PICTURE_SIZE)
                throw std::runtime_error("an MP4 loop of size " + size + ": FFmpeg's H.264 takes up to " +
                                         std::to_string(MAX_MOVIE_SIDE) + " x " + std::to_string(MAX_MOVIE_SIDE));
            break;
        case LoopFormat::Webp:
            if (w > webp::MAX_WEBP_SIDE || h > webp::MAX_WEBP_SIDE)
                throw std::runtime_error("a WebP loop of size " + size + ": WebP pictures have up to " +
                                         std::to_string(webp::MAX_WEBP_SIDE) + " pixels a side");
            break;
        case LoopFormat::Png:
            if (w > image_util::MAX_PICTURE_SIZE || h > image_util::MAX_PICTURE_SIZE)
                throw std::runtime_error("an animated PNG loop of size " + size + ": up to " +
                                         std::to_string(image_util::MAX_PICTURE_SIZE) + " pixels a side");
            break;
    }
    // A breathe loop may go without a palette; a cycle loop has nothing to turn without one.
    if (spec.kind == LoopKind::Cycle && spec.view.palette.empty())
        throw std::runtime_error("a cycle loop turns the view's palette, and the view " +
                                 image_util::viewText(spec.view) + " has none (choose one: --palette, or P in the "
                                 "window)");
}

// Rounds 256·k/frames to the nearest whole step, halves up, in integers: adding half the divisor
// before dividing does the rounding. With 3 frames the steps are 0, 85 (from 85.33) and 171 (from
// 170.67). From 512 frames up the last frame can round to 256, which the remainder brings back to
// 0. 512LL keeps the product in 64 bits.
int loopCycleStep(int k, int frames) {
    return static_cast<int>((512LL * k + frames) / (2LL * frames) % 256);
}

LoopFrameIndex parseLoopFrame(const std::string& text) {
    const std::string shown = "loop frame \"" + text.substr(0, 40) + (text.size() > 40 ? "...\"" : "\"");
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) throw std::runtime_error(shown + " is not K/F (frame K of F)");
    const auto number = [&](std::string_view part, const char* what) {
        // from_chars takes no leading space or plus sign but does take a minus, so the test of
        // part[0] is what refuses "-0" as well as "-3". Comparing `end` with the end of the part
        // refuses trailing text: in "1/2/3" the count is "2/3" and fails. The empty test stands
        // first so that part[0] is never read from an empty part.
        long long value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || part[0] == '-')
            throw std::runtime_error(shown + ": " + what + " \"" + std::string(part.substr(0, 20)) +
                                     "\" is not a whole number (expected K/F)");
        return value;
    };
    const long long k = number(std::string_view(text).substr(0, slash), "the frame");
    const long long frames = number(std::string_view(text).substr(slash + 1), "the frame count");
    // The count is checked before the frame, so the message for k can name a sensible range.
    // Frames count from 0: "59/60" is the last of 60 and "60/60" is refused. Once both checks
    // pass, the values fit the casts to int below.
    if (frames < MIN_LOOP_FRAMES || frames > MAX_LOOP_FRAMES)
        throw std::runtime_error(shown + ": a loop has " + std::to_string(MIN_LOOP_FRAMES) + " to " +
                                 std::to_string(MAX_LOOP_FRAMES) + " frames");
    if (k >= frames)
        throw std::runtime_error(shown + ": frame " + std::to_string(k) + " is outside 0 to " +
                                 std::to_string(frames - 1));
    return {static_cast<int>(k), static_cast<int>(frames)};
}

// Filled once by the constructor and only read afterwards. Just the half for the spec's kind is
// filled; the other stays empty.
struct LoopFrames::State {
    LoopSpec spec;
    // breathe: the tree, its paths and the view's palette mapping.
    std::vector<image_util::Node> tree;
    std::vector<image_util::BreathePath> paths;
    image_util::PaletteMapping palette;
    // cycle: the luminance of the picture as drawn, and the gradient.
    std::vector<std::uint8_t> luminance;
    image_util::Gradient gradient{};
};

LoopFrames::LoopFrames(const LoopSpec& spec) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.spec = spec;
    const int w = spec.view.width(), h = spec.view.rows();
    if (spec.kind == LoopKind::Cycle) {
        // Checked here as well as in checkLoop, because a LoopFrames can be built without it and
        // paletteFromText needs a palette to read.
        if (spec.view.palette.empty())
            throw std::runtime_error("a cycle loop turns the view's palette, and the view " +
                                     image_util::viewText(spec.view) + " has none");
        s.gradient = image_util::paletteFromText(spec.view.palette).gradient;
        image_util::checkCycle(spec.view.cycle, "the view's cycle offset");
        // The picture as drawn, a band at a time, reduced to its luminance.
        image_util::View drawn = spec.view;
        // The luminance must come from the view's own colours. With the palette left on, the
        // gradient would be applied to a picture it had already coloured. The view's cycle offset
        // is left out here and added back in frame().
        drawn.palette.clear();
        drawn.cycle = 0;
        image_util::Mt19937 rng;
        const image_util::BandSource bands = image_util::viewBands(drawn, w, h, drawn.style, rng);
        s.luminance.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        std::vector<std::uint8_t> band;
        // Only one band is held in RGB at a time, while the luminance kept is one byte a pixel for
        // the whole picture. The last band is shorter when the height is not a multiple of
        // PNG_BAND_ROWS.
        for (int y = 0; y < h; y += image_util::PNG_BAND_ROWS) {
            const int end = std::min(h, y + image_util::PNG_BAND_ROWS);
            band.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(end - y) * 3);
            bands(y, end, band.data());
            image_util::luminancePlane(band.data(), band.size() / 3,
                                       s.luminance.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w));
        }
        return;
    }
    s.palette = image_util::PaletteMapping(spec.view.palette, spec.view.cycle);
    image_util::Mt19937 rng;
    s.tree = image_util::viewTree(spec.view, rng);
    // The tree and its paths are worked out once; each frame then only asks breathedTree for its
    // own altered tree, and this one stays unchanged.
    s.paths = image_util::breathePaths(s.tree, image_util::treeText(spec.view));
}

LoopFrames::~LoopFrames() = default;

// Draws nothing for a cycle loop until the returned source is called. Its source points into this
// object's State, so it must not be used after the LoopFrames is gone.
image_util::BandSource LoopFrames::frame(long long k) const {
    const State& s = *state_;
    const LoopSpec& spec = s.spec;
    const long long f = spec.frames;
    // Wraps any k into 0 to f - 1. The remainder of a negative number is negative or zero in C++,
    // hence the added f: with 60 frames, -1 gives 59 and 60 gives 0.
    const int turned = static_cast<int>(((k % f) + f) % f);
    if (spec.kind == LoopKind::Cycle) {
        // The loop starts from the view's own offset, so frame 0 has the view's own colouring.
        // With an offset of 200 steps, frame 15 of 60 adds 64 and lands on 264 % 256 = 8.
        const int step = (image_util::cycleStep(spec.view.cycle) + loopCycleStep(turned, spec.frames)) % 256;
        const std::size_t w = static_cast<std::size_t>(spec.view.width());
        const State* state = &s;
        return [state, step, w](int y0, int y1, std::uint8_t* rgb) {
            image_util::mapLuminance(state->gradient, step, state->luminance.data() + static_cast<std::size_t>(y0) * w,
                                     static_cast<std::size_t>(y1 - y0) * w, rgb);
        };
    }
    // t runs from 0 up to but not including 1, since frame f would be frame 0 again; writing both
    // would make the loop pause at its seam.
    const double t = static_cast<double>(turned) / static_cast<double>(f);
    return image_util::treeBands(image_util::breathedTree(s.tree, s.paths, t), spec.view.window, spec.view.width(),
                                 spec.view.rows(), spec.view.style, s.palette);
}

// `rgb` must have room for width x rows x 3 bytes, as the whole picture is drawn as a single band.
void LoopFrames::renderFrame(long long k, std::uint8_t* rgb) const { frame(k)(0, state_->spec.view.rows(), rgb); }

std::vector<image_util::PngText> loopFrameTexts(const LoopSpec& spec, int k) {
    std::vector<image_util::PngText> texts = image_util::viewTexts(spec.view);
    // Gives for example "cycle 12/60"; the part after the space is in the K/F form parseLoopFrame
    // reads.
    texts.push_back({"Loop", std::string(loopKindName(spec.kind)) + " " + std::to_string(k) + "/" +
                                 std::to_string(spec.frames)});
    return texts;
}

namespace {

// An empty Progress never cancels. Cancelled is thrown from inside the write callbacks, so a
// stopped run never reaches the writer's finish().
void tell(const Progress& progress, long long done, long long total) {
    if (progress && !progress(done, total)) throw image_util::Cancelled();
}

// Writes through `write` a new file at `path`: replacing what is there
// once complete, or with `replace` false never replacing anything. Only a
// regular file is replaced: an MP4 file is written in place and cannot go
// down a pipe, and a named pipe at the name would hold the work until
// something reads it.
void put(const std::string& path, bool replace, const std::function<void(const std::string&)>& write) {
    if (replace)
        image_util::writeReplacingFile(path, write, "cannot write the loop");
    else
        image_util::writeNew(path, write, "cannot write the loop");
}

}  // namespace

void writeLoop(const std::string& path, const LoopSpec& spec, const Progress& progress, bool replace) {
    LoopFormat format;
    try {
        format = loopFormatOf(path);
        checkLoop(spec, format);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": cannot make " + e.what());
    }
    // Built before any output is opened, and before the first progress report: for a cycle loop
    // this renders the whole picture.
    const LoopFrames frames(spec);
    const int w = spec.view.width(), h = spec.view.rows();
    tell(progress, 0, spec.frames);
    if (format == LoopFormat::Png) {
        put(path, replace, [&](const std::string& where) {
            image_util::writeFile(where, [&](image_util::FileOutput& out) {
                image_util::ApngWriter writer(out, w, h, image_util::viewTexts(spec.view),
                                              static_cast<std::uint32_t>(spec.frames), 1,
                                              static_cast<std::uint16_t>(spec.fps));
                for (int k = 0; k < spec.frames; ++k) {
                    // The PNG writer takes a band source, so no full RGB frame is allocated on
                    // this path; the other two formats share the `picture` buffer below, refilled
                    // for each frame.
                    writer.addFrame(frames.frame(k));
                    tell(progress, k + 1, spec.frames);
                }
                writer.finish();
            }, "cannot write the loop");
        });
        return;
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    if (format == LoopFormat::Webp) {
        put(path, replace, [&](const std::string& where) {
            image_util::writeFile(where, [&](image_util::FileOutput& out) {
                webp::WebpAnimation writer(out, w, h, spec.fps);
                for (int k = 0; k < spec.frames; ++k) {
                    frames.renderFrame(k, picture.data());
                    writer.addFrame(picture.data());
                    tell(progress, k + 1, spec.frames);
                }
                writer.finish();
            }, "cannot write the loop");
        });
        return;
    }
    put(path, replace, [&](const std::string& where) {
        // Takes the path itself rather than a FileOutput, unlike the other two writers, so it is
        // not wrapped in writeFile.
        Mp4Writer writer(where, w, h, spec.fps);
        for (int k = 0; k < spec.frames; ++k) {
            frames.renderFrame(k, picture.data());
            writer.addFrame(picture.data());
            tell(progress, k + 1, spec.frames);
        }
        writer.finish();
    });
}

void writeLoopFrame(const std::string& path, const LoopSpec& spec, int k, const Progress& progress, bool replace) {
    try {
        checkLoop(spec, LoopFormat::Png);
        // Needed because frame() would wrap an outside k without complaint: frame 60 of 60 would
        // be saved as the picture of frame 0 but labelled "60/60".
        if (k < 0 || k >= spec.frames)
            throw std::runtime_error("frame " + std::to_string(k) + " of a loop of " + std::to_string(spec.frames) +
                                     " frames (from 0 to " + std::to_string(spec.frames - 1) + ")");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": cannot make " + e.what());
    }
    const LoopFrames frames(spec);
    const auto write = [&](const std::string& where) {
        // Progress goes straight to the PNG writer here, so it follows the writing of this one
        // picture and does not count frames as writeLoop does.
        image_util::writePngBands(where, spec.view.width(), spec.view.rows(), frames.frame(k),
                                  loopFrameTexts(spec, k), progress);
    };
    if (replace)
        image_util::writeReplacing(path, write, "cannot write the picture");
    else
        image_util::writeNew(path, write, "cannot write the picture");
}

}  // namespace movie
