#include "png_reader.hpp"
#include "movie.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "movie_path.hpp"
#include "picture_shape.hpp"
#include "mp4_writer.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "render.hpp"
#include "png_file.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"

namespace movie {

using image_util::Progress;
using image_util::ZoomWindow;

MovieSpec zoomMovie(const image_util::View& view, const ZoomWindow& start, int frames, int fps) {
    MovieSpec spec;
    spec.view = view;
    spec.start = start;
    spec.frames = frames;
    spec.fps = fps;
    return spec;
}

namespace {

void check(const MovieSpec& spec) {
    if (spec.frames < 1 || spec.frames > MAX_FRAMES)
        throw std::runtime_error("a movie of " + std::to_string(spec.frames) + " frames (from 1 to " +
                                 std::to_string(MAX_FRAMES) + ")");
    const int w = spec.width(), h = spec.rows();
    if (w == h && (w < 1 || w > MAX_MOVIE_SIDE))
        throw std::runtime_error("a movie of size " + std::to_string(w) + " (from 1 to " +
                                 std::to_string(MAX_MOVIE_SIDE) + ", the largest FFmpeg takes)");
    if (w < 1 || h < 1 || w > image_util::MAX_PICTURE_SIZE || h > image_util::MAX_PICTURE_SIZE || !mp4SizeFits(w, h))
        throw std::runtime_error("a movie of size " + image_util::pictureSizeText(w, h) + " (each side from 1 to " +
                                 std::to_string(image_util::MAX_PICTURE_SIZE) + ", and no more pixels than the " +
                                 std::to_string(MAX_MOVIE_SIDE) + " x " + std::to_string(MAX_MOVIE_SIDE) +
                                 " FFmpeg takes)");
}

// The view of frame k: the movie's view over its k-th window.
image_util::View frameView(const MovieSpec& spec, int k) {
    image_util::View view = spec.view;
    view.window = image_util::movieWindow(spec.start, spec.view.window, spec.frames, k);
    return view;
}

// The rows of a frame's picture, by bands: the same pixels as
// quorvane-render's for that view.
image_util::BandSource frameBands(const image_util::View& frame, image_util::Mt19937& rng) {
    return image_util::viewBands(frame, frame.width(), frame.rows(), frame.style, rng);
}

// Frame k whole, for the encoder. Asked for in one call, the source renders
// as large bands as its memory bound allows, with the engine's threads
// started once per band.
void renderFrame(const MovieSpec& spec, int k, std::uint8_t* rgb, image_util::Mt19937& rng) {
    frameBands(frameView(spec, k), rng)(0, spec.rows(), rgb);
}

void tell(const Progress& progress, long long done, long long total) {
    if (progress && !progress(done, total)) throw image_util::Cancelled();
}

}  // namespace

FrameRange parseFrameRange(const std::string& text) {
    const std::string shown = "frames \"" + text.substr(0, 40) + (text.size() > 40 ? "...\"" : "\"");
    const auto number = [&](std::string_view part, const char* what) {
        int value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() || part[0] == '-')
            throw std::runtime_error(shown + ": " + what + " \"" + std::string(part.substr(0, 20)) +
                                     "\" is not a whole number (expected F or A:B/F)");
        return value;
    };
    const std::size_t colon = text.find(':'), slash = text.find('/');
    FrameRange range;
    if (colon == std::string::npos && slash == std::string::npos) {
        range.frames = number(text, "the frame count");
        range.last = range.frames;
    } else {
        if (colon == std::string::npos || slash == std::string::npos || slash < colon)
            throw std::runtime_error(shown + " is neither F nor A:B/F");
        const std::string_view all(text);
        range.first = number(all.substr(0, colon), "the first frame");
        range.last = number(all.substr(colon + 1, slash - colon - 1), "the end frame");
        range.frames = number(all.substr(slash + 1), "the frame count");
    }
    if (range.frames < 1 || range.frames > MAX_FRAMES)
        throw std::runtime_error(shown + ": a movie has from 1 to " + std::to_string(MAX_FRAMES) + " frames");
    if (!(range.first < range.last && range.last <= range.frames))
        throw std::runtime_error(shown + ": frames " + std::to_string(range.first) + " to " +
                                 std::to_string(range.last) + " (end excluded) are not a range within 0 to " +
                                 std::to_string(range.frames));
    return range;
}

std::string frameFileName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", k);
    return name;
}

void writeMovie(const std::string& path, const MovieSpec& spec, const Progress& progress, bool replace) {
    try {
        check(spec);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": cannot make " + e.what());
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(spec.width()) * spec.rows() * 3);
    image_util::Mt19937 rng;
    const auto put = [replace](const std::string& to, const std::function<void(const std::string&)>& write,
                               const std::string& failure) {
        // Only a regular file is replaced: an MP4 file is written in
        // place and cannot go down a pipe, and a named pipe at the name
        // would hold the work until something reads it.
        if (replace)
            image_util::writeReplacingFile(to, write, failure);
        else
            image_util::writeNew(to, write, failure);
    };
    put(path, [&](const std::string& where) {
        Mp4Writer writer(where, spec.width(), spec.rows(), spec.fps);
        for (int k = 0; k < spec.frames; ++k) {
            renderFrame(spec, k, picture.data(), rng);
            writer.addFrame(picture.data());
            tell(progress, k + 1, spec.frames);
        }
        writer.finish();
    }, "cannot write the movie");
}

void writeMovieFrames(const std::string& folder, const MovieSpec& spec, const FrameRange& range,
                      const Progress& progress) {
    try {
        check(spec);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(folder + ": cannot make " + e.what());
    }
    if (range.frames != spec.frames || range.first < 0 || range.first >= range.last || range.last > range.frames)
        throw std::invalid_argument("frames " + std::to_string(range.first) + ":" + std::to_string(range.last) + "/" +
                                    std::to_string(range.frames) + " of a movie of " + std::to_string(spec.frames));
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    image_util::Mt19937 rng;
    for (int k = range.first; k < range.last; ++k) {
        const image_util::View frame = frameView(spec, k);
        std::vector<image_util::PngText> texts = image_util::viewTexts(frame);
        texts.push_back({"Frame", std::to_string(k) + "/" + std::to_string(spec.frames)});
        image_util::writeReplacing(prefix + frameFileName(k), [&](const std::string& where) {
            image_util::writePngBands(where, spec.width(), spec.rows(), frameBands(frame, rng), texts);
        }, "cannot write the picture");
        tell(progress, k + 1 - range.first, range.last - range.first);
    }
}

namespace {

// A frame file's number k when `name` is exactly frameFileName(k); -1 for
// any other name that looks like a frame ("frame_" ... ".png"); -2 for a
// name that does not.
int frameNumber(const std::string& name) {
    constexpr std::string_view head = "frame_", tail = ".png";
    if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return -2;
    const std::string_view digits = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
    int k = -1;
    const auto [stop, bad] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (bad != std::errc() || stop != digits.data() + digits.size() || k < 0 || name != frameFileName(k)) return -1;
    return k;
}

// What a frame file says it is, from its header and text chunks.
struct FrameFacts {
    int k = 0, frames = 0;  // its "Frame" chunk, K/F
    image_util::View view;  // its view chunks
};

// Reads "K/F" of a "Frame" chunk; throws naming `path`.
void parseFrameText(const std::string& text, const std::string& path, FrameFacts& facts) {
    const std::size_t slash = text.find('/');
    const auto number = [&](std::string_view part, int& value) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return !part.empty() && error == std::errc() && end == part.data() + part.size() && part[0] != '-';
    };
    if (slash == std::string::npos || !number(std::string_view(text).substr(0, slash), facts.k) ||
        !number(std::string_view(text).substr(slash + 1), facts.frames) || facts.frames < 1 ||
        facts.frames > MAX_FRAMES || facts.k >= facts.frames)
        throw std::runtime_error(path + ": bad \"Frame\" text \"" + text.substr(0, 40) +
                                 "\": not K/F with 0 <= K < F <= " + std::to_string(MAX_FRAMES));
}

// Checks the frame at `path` before anything of its image is decoded: its
// header gives the same size as the first frame's (`first`, null for the
// first frame itself), within what a movie holds; its texts say which
// frame of which movie it is.
FrameFacts frameFacts(const std::string& path, const image_util::PngHeader* first, image_util::PngHeader& header) {
    header = image_util::readPngHeader(path);
    if (!first && !mp4SizeFits(header.width, header.height))
        throw std::runtime_error(path + ": a " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                                 " frame is larger than an MP4 movie holds (sides from 1 to " +
                                 std::to_string(MAX_MOVIE_SIDE) + ")");
    if (first && (header.width != first->width || header.height != first->height))
        throw std::runtime_error(path + ": " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                                 " is not the size of " + frameFileName(0) + ", " + std::to_string(first->width) +
                                 " x " + std::to_string(first->height));
    const std::vector<image_util::PngText> texts = image_util::readPngTexts(path);
    FrameFacts facts;
    bool found = false;
    for (const image_util::PngText& t : texts)
        if (t.key == "Frame") {
            parseFrameText(t.text, path, facts);
            found = true;
        }
    if (!found) throw std::runtime_error(path + ": no \"Frame\" text: not a frame of a movie");
    facts.view = image_util::viewFromTexts(texts, path);
    if (facts.view.width() != header.width || facts.view.rows() != header.height)
        throw std::runtime_error(path + ": its \"Size\" text says " +
                                 image_util::pictureSizeText(facts.view.width(), facts.view.rows()) +
                                 ", its picture is " + std::to_string(header.width) + " x " +
                                 std::to_string(header.height));
    return facts;
}

// Whether `got`, the window a frame says it shows, is `expected`, the
// window of the path there. Frames made on other machines may have their
// windows from another build of the system's log and expm1, which can
// differ in the last bit: a coordinate may differ by a millionth of the
// window's width on its axis, or by a few units in its last place. A frame
// of another movie lies far off.
bool onPath(const ZoomWindow& got, const ZoomWindow& expected) {
    const auto close = [](double a, double b, double width) {
        if (a == b) return true;
        const double gap = std::fabs(a - b);
        const double ulp = std::nextafter(std::fabs(a), HUGE_VAL) - std::fabs(a);
        return gap <= 1e-6 * std::fabs(width) || gap <= 4 * ulp;
    };
    const double rows = expected.second.row - expected.first.row, cols = expected.second.col - expected.first.col;
    return close(got.first.row, expected.first.row, rows) && close(got.second.row, expected.second.row, rows) &&
           close(got.first.col, expected.first.col, cols) && close(got.second.col, expected.second.col, cols);
}

}  // namespace

void joinFrames(const std::string& folder, const std::string& path, int fps, const Progress& progress) {
    namespace fs = std::filesystem;
    if (folder.empty()) throw std::runtime_error("the folder of frames is empty text");
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // Every name in the folder that looks like a frame: one that is not a
    // frame of this movie is refused, not passed over.
    std::vector<int> numbers;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const int k = frameNumber(name);
        if (k == -1)
            throw std::runtime_error(prefix + name + ": looks like a frame but is not named as one (" +
                                     frameFileName(0) + ", " + frameFileName(1) + ", ...); move it away");
        if (k >= 0) numbers.push_back(k);
    }
    if (error) throw std::runtime_error(folder + ": cannot read the folder (" + error.message() + ")");
    if (numbers.empty()) throw std::runtime_error(folder + ": no frames (frame_00000.png ...) in the folder");
    std::sort(numbers.begin(), numbers.end());

    // What each frame says it is, from its header and texts, in order:
    // the first file at fault is the one named.
    if (numbers.front() != 0)
        throw std::runtime_error(prefix + frameFileName(0) + " is missing (the first frame there is " +
                                 frameFileName(numbers.front()) + ")");
    image_util::PngHeader first, header;
    std::vector<FrameFacts> facts;
    facts.reserve(numbers.size());
    for (const int k : numbers) {
        const std::string file = prefix + frameFileName(k);
        facts.push_back(frameFacts(file, k == 0 ? nullptr : &first, k == 0 ? first : header));
        const FrameFacts& f = facts.back();
        const FrameFacts& f0 = facts.front();
        if (f.frames != f0.frames)
            throw std::runtime_error(file + ": a frame of a movie of " + std::to_string(f.frames) + " frames, " +
                                     frameFileName(0) + " of one of " + std::to_string(f0.frames));
        if (f.k != k)
            throw std::runtime_error(file + ": its \"Frame\" text says it is frame " + std::to_string(f.k) +
                                     ", not frame " + std::to_string(k));
        if (f.view.seed != f0.view.seed || f.view.genome != f0.view.genome || f.view.style != f0.view.style)
            throw std::runtime_error(file + ": not a frame of the movie of " + frameFileName(0) +
                                     " (its seed or genome, thresholding or supersampling differ)");
    }
    const int count = facts.front().frames;
    if (static_cast<int>(numbers.size()) != count) {
        // Each number at most once, all below F: a frame is missing.
        int missing = 0;
        while (missing < static_cast<int>(numbers.size()) && numbers[static_cast<std::size_t>(missing)] == missing)
            ++missing;
        throw std::runtime_error(prefix + frameFileName(missing) + " is missing (the frames are of a movie of " +
                                 std::to_string(count) + " frames)");
    }
    // One path: every frame's window is the one the movie from frame 0's
    // window to the last frame's has there.
    const ZoomWindow start = facts.front().view.window, end = facts.back().view.window;
    for (int k = 0; k < count; ++k)
        if (!onPath(facts[static_cast<std::size_t>(k)].view.window, image_util::movieWindow(start, end, count, k)))
            throw std::runtime_error(prefix + frameFileName(k) + ": its window is not on the path from " +
                                     frameFileName(0) + "'s to " + frameFileName(count - 1) +
                                     "'s (a frame of another movie?)");

    image_util::writeReplacing(path, [&](const std::string& where) {
        Mp4Writer writer(where, first.width, first.height, fps);
        for (int k = 0; k < count; ++k) {
            const std::string file = prefix + frameFileName(k);
            // Checked again as it is read: the folder may change meanwhile.
            const image_util::PngHeader again = image_util::readPngHeader(file);
            if (again.width != first.width || again.height != first.height)
                throw std::runtime_error(file + ": " + std::to_string(again.width) + " x " +
                                         std::to_string(again.height) + " is not the size of " + frameFileName(0));
            const image_util::Picture frame = image_util::readPng(file);
            if (frame.width != first.width || frame.height != first.height)
                throw std::runtime_error(file + ": changed while the movie was made");
            writer.addFrame(frame.rgb.data());
            tell(progress, k + 1, count);
        }
        writer.finish();
    }, "cannot write the movie");
}

}  // namespace movie
