#include "render.hpp"

#include "engine.hpp"
#include "expr_tree.hpp"

#include <algorithm>
#include <cstring>


namespace image_util {

Picture renderPicture(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng) {
    return engineRender(seed, dX, dY, window, rng);
}

void thresholdPixels(std::uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) rgb[i] = rgb[i] >= 128 ? 255 : 0;
}

void thresholdPixels(Picture& picture) { thresholdPixels(picture.rgb.data(), picture.rgb.size()); }

void renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts, const Progress& progress) {
    const Program program(growTree(seed, rng), dX, dY, window);
    // Each band is computed on every core while the encoder's threads
    // compress the bands before it; the whole picture is never held.
    writePngBands(
        path, dX, dY,
        [&](int y0, int y1, std::uint8_t* rgb) {
            program.render(y0, y1, rgb);
            if (thresholded) thresholdPixels(rgb, static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(dX) * 3);
        },
        texts, progress);
}

bool renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts) {
    try {
        renderToPng(seed, path, dX, dY, window, rng, thresholded, texts, Progress{});
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void renderPngBands(double seed, const std::string& path, int size, const ZoomWindow& window, Mt19937& rng,
                    bool thresholded, const std::vector<PngText>& texts, const Progress& progress, int runRows) {
    const std::vector<Node> tree = growTree(seed, rng);
    const Program program(tree, size, size, window);
    const std::size_t stride = static_cast<std::size_t>(size) * 3;
    runRows = std::max(runRows, 1);
    std::vector<std::uint8_t> run(stride * static_cast<std::size_t>(std::min(runRows, size)));
    int runStart = 0, runEnd = 0;  // rows held in `run`
    // The encoder asks for its bands in order, top to bottom.
    const auto bands = [&](int y0, int y1, std::uint8_t* rgb) {
        if (y1 > runEnd) {
            runStart = y0;
            runEnd = std::min(size, y0 + std::max(runRows, y1 - y0));
            if (run.size() < stride * static_cast<std::size_t>(runEnd - runStart))
                run.resize(stride * static_cast<std::size_t>(runEnd - runStart));
            program.render(runStart, runEnd, run.data());
            if (thresholded) thresholdPixels(run.data(), stride * static_cast<std::size_t>(runEnd - runStart));
        }
        std::memcpy(rgb, run.data() + stride * static_cast<std::size_t>(y0 - runStart),
                    stride * static_cast<std::size_t>(y1 - y0));
    };
    writePngBands(path, size, size, bands, texts, progress);
}

bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts) {
    return renderToPng(seed, outputPath, dX, dY, ZoomWindow{first, second}, sharedGenerator(), false, texts);
}

}  // namespace image_util
