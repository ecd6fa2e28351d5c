// The plain definition of a supersampled picture, for comparing with the
// program's: each pixel channel of the result is the rounded mean
// (sum + N²/2) / N² of its N x N block in `big`.
#pragma once

#include "render.hpp"

namespace test_support {

inline image_util::Picture blockMean(const image_util::Picture& big, int n) {
    image_util::Picture small{big.width / n, big.height / n, {}};
    small.rgb.resize(static_cast<std::size_t>(small.width) * small.height * 3);
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            for (int c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (int dy = 0; dy < n; ++dy)
                    for (int dx = 0; dx < n; ++dx)
                        sum += big.rgb[((static_cast<std::size_t>(y) * n + dy) * big.width + x * n + dx) * 3 + c];
                small.rgb[(static_cast<std::size_t>(y) * small.width + x) * 3 + c] =
                    static_cast<std::uint8_t>((sum + n * n / 2) / (n * n));
            }
    return small;
}

}  // namespace test_support
