#include "movie.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "movie_path.hpp"
#include "picture_shape.hpp"
#include "mp4_writer.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "render.hpp"
#include "replace_file.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"

namespace movie {

using image_util::Progress;
using image_util::ZoomWindow;

namespace {

void check(const MovieSpec& spec) {
    if (spec.frames < 1 || spec.frames > MAX_FRAMES)
        throw std::runtime_error("a movie of " + std::to_string(spec.frames) + " frames (from 1 to " +
                                 std::to_string(MAX_FRAMES) + ")");
    if (spec.width() < 1 || spec.width() > image_util::MAX_PICTURE_SIZE || spec.rows() < 1 ||
        spec.rows() > image_util::MAX_PICTURE_SIZE)
        throw std::runtime_error("a movie of size " + image_util::pictureSizeText(spec.width(), spec.rows()) +
                                 " (each side from 1 to " + std::to_string(image_util::MAX_PICTURE_SIZE) + ")");
}

// The rows of a frame's picture, by bands: the same pixels as
// quorvane-render's for that view.
image_util::BandSource frameBands(const MovieSpec& spec, const ZoomWindow& window, image_util::Mt19937& rng) {
    return image_util::viewBands(spec.seed, window, spec.width(), spec.rows(), spec.supersample, spec.thresholded,
                                 rng);
}

// Frame k whole, for the encoder. Asked for in one call, the source renders
// as large bands as its memory bound allows, with the engine's threads
// started once per band.
void renderFrame(const MovieSpec& spec, int k, std::uint8_t* rgb, image_util::Mt19937& rng) {
    frameBands(spec, image_util::movieWindow(spec.start, spec.end, spec.frames, k), rng)(0, spec.rows(), rgb);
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

void writeMovie(const std::string& path, const MovieSpec& spec, const Progress& progress) {
    try {
        check(spec);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": cannot make " + e.what());
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(spec.width()) * spec.rows() * 3);
    image_util::Mt19937 rng;
    image_util::writeReplacing(path, [&](const std::string& where) {
        Mp4Writer writer(where, spec.width(), spec.rows(), spec.fps);
        for (int k = 0; k < spec.frames; ++k) {
            renderFrame(spec, k, picture.data(), rng);
            writer.addFrame(picture.data());
            tell(progress, k + 1, spec.frames);
        }
        writer.finish();
    });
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
        const ZoomWindow window = image_util::movieWindow(spec.start, spec.end, spec.frames, k);
        std::vector<image_util::PngText> texts =
            image_util::viewTexts(spec.seed, window, spec.width(), spec.rows(), spec.thresholded, spec.supersample);
        texts.push_back({"Frame", std::to_string(k) + "/" + std::to_string(spec.frames)});
        image_util::writeReplacing(prefix + frameFileName(k), [&](const std::string& where) {
            image_util::writePngBands(where, spec.width(), spec.rows(), frameBands(spec, window, rng), texts);
        });
        tell(progress, k + 1 - range.first, range.last - range.first);
    }
}

void joinFrames(const std::string& folder, const std::string& path, int fps, const Progress& progress) {
    namespace fs = std::filesystem;
    std::vector<int> numbers;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view head = "frame_", tail = ".png";
        if (name.size() < head.size() + 5 + tail.size() || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string_view digits = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
        int k = -1;
        const auto [stop, bad] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
        if (bad != std::errc() || stop != digits.data() + digits.size() || name != frameFileName(k)) continue;
        numbers.push_back(k);
    }
    if (error) throw std::runtime_error(folder + ": cannot read the folder (" + error.message() + ")");
    if (numbers.empty()) throw std::runtime_error(folder + ": no frames (frame_00000.png ...) in the folder");
    std::sort(numbers.begin(), numbers.end());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != static_cast<int>(i))
            throw std::runtime_error(folder + ": " + frameFileName(static_cast<int>(i)) + " is missing (frames up to " +
                                     frameFileName(numbers.back()) + " are there)");
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    const int count = static_cast<int>(numbers.size());
    image_util::Picture first = image_util::readPng(prefix + frameFileName(0));
    image_util::writeReplacing(path, [&](const std::string& where) {
        Mp4Writer writer(where, first.width, first.height, fps);
        for (int k = 0; k < count; ++k) {
            const image_util::Picture frame =
                k == 0 ? std::move(first) : image_util::readPng(prefix + frameFileName(k));
            if (k > 0 && (frame.width != writer.width() || frame.height != writer.height()))
                throw std::runtime_error(prefix + frameFileName(k) + ": " + std::to_string(frame.width) + " x " +
                                         std::to_string(frame.height) + " is not the size of frame_00000.png");
            writer.addFrame(frame.rgb.data());
            tell(progress, k + 1, count);
        }
        writer.finish();
    });
}

}  // namespace movie
