// Turning a seed, a window and a size into pixels and PNG files.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "picture.hpp"
#include "png_file.hpp"
#include "random.hpp"

namespace image_util {

// The straightforward evaluator: grows and evaluates the tree in one
// recursive pass, a whole array of doubles per node with extent 1 along
// every axis the node does not vary on. Kept as the reference the fast
// engine is tested and measured against. Re-seeds `rng` from `seed`.
// Throws std::bad_alloc when the arrays do not fit in memory.
Picture referenceRender(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng);

// The thresholded picture of Save Image: every channel value of 128 or
// more becomes 255, every other 0.
void thresholdPixels(Picture& picture);
void thresholdPixels(std::uint8_t* rgb, std::size_t count);

// Renders `seed` over `window` at dX x dY pixels and writes it as a PNG to
// `path`, thresholded when asked. The picture is computed a band of rows at
// a time and streamed to the encoder, so memory does not grow with its
// area. Returns false, leaving no file, when the file cannot be written.
// Re-seeds `rng` from `seed`. Throws std::bad_alloc when out of memory.
bool renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts);
// The same, telling `progress` the rows done after each band (see
// writePngBands). Throws std::runtime_error naming the path and the
// system's reason when the file cannot be written, and Cancelled when
// `progress` asks to stop; either way no file is left at `path`.
void renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts, const Progress& progress);

// Renders `seed` over the window from `first` to `second` at dX x dY pixels
// with the shared generator and writes an 8-bit RGB PNG to `outputPath`,
// replacing any file there. Returns true when the file was written; on a
// failure to encode or write (missing folder, no permission, full disk) it
// returns false, leaves no file behind and reports nothing else. `texts`
// become the PNG's text chunks. Throws std::bad_alloc when out of memory.
bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts = {});

}  // namespace image_util
