#include "render.hpp"

#include "engine.hpp"

namespace image_util {

Picture renderPicture(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng) {
    return engineRender(seed, dX, dY, window, rng);
}

void thresholdPixels(Picture& picture) {
    for (std::uint8_t& v : picture.rgb) v = v >= 128 ? 255 : 0;
}

bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts) {
    const Picture picture = renderPicture(seed, dX, dY, ZoomWindow{first, second}, sharedGenerator());
    return writePng(outputPath, picture.width, picture.height, picture.rgb.data(), texts);
}

}  // namespace image_util
