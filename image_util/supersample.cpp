#include "supersample.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.hpp"
#include "expr_tree.hpp"
#include "render.hpp"

namespace image_util {

namespace {

// Averages `rows` output rows of `size` pixels from the N·rows source rows
// in `source` (N·size pixels each), into `out`. Block sums fit 16 bits:
// at most 64 values of 255.
void averageBlocks(const std::uint8_t* source, int rows, int size, int n, std::uint8_t* out,
                   std::vector<std::uint16_t>& sums) {
    const std::size_t sourceStride = static_cast<std::size_t>(size) * n * 3;
    const std::size_t outStride = static_cast<std::size_t>(size) * 3;
    const unsigned count = static_cast<unsigned>(n * n);
    sums.assign(outStride, 0);
    for (int r = 0; r < rows; ++r) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < n; ++dy) {
            const std::uint8_t* src = source + (static_cast<std::size_t>(r) * n + dy) * sourceStride;
            for (int x = 0; x < size; ++x) {
                std::uint16_t* sum = sums.data() + static_cast<std::size_t>(x) * 3;
                const std::uint8_t* block = src + static_cast<std::size_t>(x) * n * 3;
                for (int dx = 0; dx < n; ++dx)
                    for (int c = 0; c < 3; ++c) sum[c] = static_cast<std::uint16_t>(sum[c] + block[dx * 3 + c]);
            }
        }
        std::uint8_t* row = out + static_cast<std::size_t>(r) * outStride;
        for (std::size_t i = 0; i < outStride; ++i) row[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
    }
}

struct Bands {
    Program program;
    int size;
    int n;
    bool thresholded;
    std::size_t bandBytes;
    std::vector<std::uint8_t> source;  // N·rows source rows of the current chunk
    std::vector<std::uint16_t> sums;   // one output row's block sums

    void operator()(int y0, int y1, std::uint8_t* rgb) {
        if (y0 < 0 || y1 > size || y0 > y1)
            throw std::invalid_argument("rows " + std::to_string(y0) + " to " + std::to_string(y1) +
                                        " are outside a picture of " + std::to_string(size) + " rows");
        const std::size_t outStride = static_cast<std::size_t>(size) * 3;
        if (n == 1) {
            program.render(y0, y1, rgb);
        } else {
            const std::size_t sourceRowBytes = outStride * static_cast<std::size_t>(n);
            const int chunkRows =
                static_cast<int>(std::max<std::size_t>(1, bandBytes / (sourceRowBytes * n)));
            for (int r0 = y0; r0 < y1; r0 += chunkRows) {
                const int r1 = std::min(y1, r0 + chunkRows);
                source.resize(sourceRowBytes * static_cast<std::size_t>((r1 - r0) * n));
                program.render(r0 * n, r1 * n, source.data());
                averageBlocks(source.data(), r1 - r0, size, n, rgb + static_cast<std::size_t>(r0 - y0) * outStride,
                              sums);
            }
        }
        if (thresholded) thresholdPixels(rgb, outStride * static_cast<std::size_t>(y1 - y0));
    }
};

}  // namespace

BandSource viewBands(double seed, const ZoomWindow& window, int size, int supersample, bool thresholded,
                     Mt19937& rng, std::size_t bandBytes) {
    if (size < 1) throw std::invalid_argument("picture size " + std::to_string(size) + " is below 1");
    if (supersample < 1 || supersample > MAX_SUPERSAMPLE)
        throw std::invalid_argument("supersample " + std::to_string(supersample) + " is outside 1 to " +
                                    std::to_string(MAX_SUPERSAMPLE));
    const std::vector<Node> tree = growTree(seed, rng);
    const int sourceSize = size * supersample;
    auto bands = std::make_shared<Bands>(
        Bands{Program(tree, sourceSize, sourceSize, window), size, supersample, thresholded, bandBytes, {}, {}});
    return [bands](int y0, int y1, std::uint8_t* rgb) { (*bands)(y0, y1, rgb); };
}

}  // namespace image_util
