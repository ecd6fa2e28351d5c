/*
 * Connects the tree, the compiled Program and the PNG writer. The tree is grown once from the
 * seed, and writePngBands then calls back for ranges of rows, which are rendered and, if asked,
 * thresholded in the encoder's own buffer. The overload that returns a bool wraps the throwing
 * one, and generative_img calls it with the shared generator.
 */
#include "render.hpp"

#include "engine.hpp"
#include "expr_tree.hpp"

#include <algorithm>
#include <cstring>


namespace image_util {

void thresholdPixels(std::uint8_t* rgb, std::size_t count) {
    // 127 becomes 0 and 128 becomes 255; a second pass would change nothing.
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
        // The extra Progress argument selects the throwing overload, so this is not a recursive
        // call.
        renderToPng(seed, path, dX, dY, window, rng, thresholded, texts, Progress{});
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::runtime_error&) {
        // Only a std::runtime_error turns into false; exceptions of other types reach the caller.
        return false;
    }
}

bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts) {
    return renderToPng(seed, outputPath, dX, dY, ZoomWindow{first, second}, sharedGenerator(), false, texts);
}

}  // namespace image_util
