#include "filters.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvane {

void thresholdInMemory(image_util::Picture& picture) { image_util::thresholdPixels(picture); }

void drawLineGridInMemory(image_util::Picture& picture) {
    // cv::line clips its lines to the picture, so each covers a whole
    // column or row; a picture that is not square gets its lines at the
    // thirds of its width, as drawLineGrid draws them.
    const int size = picture.width;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    for (const int at : {size / 3, 2 * size / 3}) {
        if (at < picture.height)
            std::fill_n(picture.rgb.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(at)),
                        stride, std::uint8_t{255});
        for (int y = 0; y < picture.height; ++y) {
            std::uint8_t* p = picture.rgb.data() + stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(at) * 3;
            p[0] = p[1] = p[2] = 255;
        }
    }
}

}  // namespace quorvane
