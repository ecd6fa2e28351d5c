#include "render.hpp"

#include "engine.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace image_util {

Picture renderPicture(double seed, int dX, int dY, const ZoomWindow& window, Mt19937& rng) {
    return engineRender(seed, dX, dY, window, rng);
}

void thresholdPixels(std::uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) rgb[i] = rgb[i] >= 128 ? 255 : 0;
}

void thresholdPixels(Picture& picture) { thresholdPixels(picture.rgb.data(), picture.rgb.size()); }

namespace {

// Rows computed per step of the pipeline: enough for every thread to have
// rows to share, few enough that the encoder starts early.
constexpr int BAND_ROWS = 32;

}  // namespace

bool renderToPng(double seed, const std::string& path, int dX, int dY, const ZoomWindow& window, Mt19937& rng,
                 bool thresholded, const std::vector<PngText>& texts) {
    const Program program(growTree(seed, rng), dX, dY, window);
    const std::size_t stride = static_cast<std::size_t>(dX) * 3;
    std::vector<std::uint8_t> rgb(stride * static_cast<std::size_t>(dY));

    // The renderer publishes how many rows are done; the encoder waits on it.
    std::mutex mutex;
    std::condition_variable changed;
    int rowsDone = 0;
    bool stop = false;
    std::exception_ptr failure;
    std::thread renderer([&] {
        try {
            for (int row = 0; row < dY; row += BAND_ROWS) {
                const int end = std::min(dY, row + BAND_ROWS);
                program.render(row, end, rgb.data() + stride * static_cast<std::size_t>(row));
                if (thresholded) thresholdPixels(rgb.data() + stride * static_cast<std::size_t>(row),
                                                 stride * static_cast<std::size_t>(end - row));
                const std::lock_guard lock(mutex);
                rowsDone = end;
                changed.notify_one();
                if (stop) return;
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            failure = std::current_exception();
            rowsDone = dY;  // the encoder writes what there is; the failure is raised below
            changed.notify_one();
        }
    });
    bool written = false;
    try {
        written = writePng(
            path, dX, dY,
            [&](int y, std::uint8_t* row) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return rowsDone > y; });
                lock.unlock();
                std::memcpy(row, rgb.data() + stride * static_cast<std::size_t>(y), stride);
            },
            texts);
    } catch (...) {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        renderer.join();
        throw;
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    renderer.join();
    if (failure) {
        std::remove(path.c_str());
        std::rethrow_exception(failure);
    }
    return written;
}

bool generative_img(double seed, const std::string& outputPath, int dX, int dY, Corner first, Corner second,
                    const std::vector<PngText>& texts) {
    return renderToPng(seed, outputPath, dX, dY, ZoomWindow{first, second}, sharedGenerator(), false, texts);
}

}  // namespace image_util
