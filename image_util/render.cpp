#include "render.hpp"

#include "engine.hpp"


namespace image_util {

Picture renderPicture(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng) {
    return engineRender(seed, dX, dY, window, rng);
}

void thresholdPixels(std::uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) rgb[i] = rgb[i] >= 128 ? 255 : 0;
}

void thresholdPixels(Picture& picture) { thresholdPixels(picture.rgb.data(), picture.rgb.size()); }

bool renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts) {
    // Evaluation first, on every core, then encoding: overlapping the two
    // measured slower on two cores (the encoder and the tile threads
    // compete, and short bands pay for starting threads).
    Picture picture = renderPicture(seed, dX, dY, window, rng);
    if (thresholded) thresholdPixels(picture);
    return writePng(path, dX, dY, picture.rgb.data(), texts);
}

bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts) {
    return renderToPng(seed, outputPath, dX, dY, ZoomWindow{first, second}, sharedGenerator(), false, texts);
}

}  // namespace image_util
