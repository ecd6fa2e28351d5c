/*
 * Runs one worker thread that takes the newest request from a single waiting slot, renders it in
 * bands and hands the result to the callback. The mutex guards the slot, the stop flag and the id
 * counter, while the atomic latest id lets rendering threads notice an outdated job without
 * locking. A job goes from request() through run() to renderRows(), and its id is compared with
 * the latest one before each band and again before each delivery. Exceptions of the standard kind
 * raised while rendering become a frame with an error text.
 */
#include "frame_renderer.hpp"
#include "palette.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "breeding.hpp"
#include "engine.hpp"
#include "supersample.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace {

int threadCount(int requested) {
    if (requested > 0) return requested;
    return workerThreads();
}

}  // namespace

// worker_ is declared last in the class, so every member that run() uses is constructed before the
// thread starts. A member added after it would break this.
FrameRenderer::FrameRenderer(Deliver deliver, int threads)
    : deliver_(std::move(deliver)), threads_(threadCount(threads)), worker_([this] { run(); }) {}

FrameRenderer::~FrameRenderer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
        // Request ids count up from 1, so this value matches no job: wanted() turns false and a
        // frame in progress stops at its next band, which keeps the join short.
        latest_ = ~std::uint64_t{0};
    }
    wake_.notify_all();
    worker_.join();
}

std::uint64_t FrameRenderer::request(const FrameRequest& request) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = ++nextId_;
        // Counts only a request that was still waiting. One already being rendered is counted by
        // the worker when it finds itself outdated.
        if (pending_) abandoned_++;
        pending_ = Job{id, request, std::chrono::steady_clock::now()};
        latest_ = id;
    }
    wake_.notify_all();
    return id;
}

void FrameRenderer::abandon() {
    std::lock_guard lock(mutex_);
    if (pending_) abandoned_++;
    pending_.reset();
    // Uses up an id that no frame carries, so every earlier job is unwanted, while the next
    // request still gets a larger id.
    latest_ = ++nextId_;
}

void FrameRenderer::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // The condition also covers a request made before the worker began to wait, and
            // spurious wake-ups.
            wake_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_) return;
            job = *pending_;
            pending_.reset();
        }
        Frame frame;
        frame.id = job.id;
        frame.request = job.request;
        frame.requested = job.requested;
        try {
            const FrameRequest& r = job.request;
            if (r.width < 1 || r.height < 1)
                throw std::invalid_argument("frame size " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                                            " is below 1");
            if (r.style.supersample < 1 || r.style.supersample > MAX_SUPERSAMPLE)
                throw std::invalid_argument("supersample " + std::to_string(r.style.supersample) +
                                            " is outside 1 to " + std::to_string(MAX_SUPERSAMPLE));
            // Panning or resizing keeps the seed and genome, so the tree is reused. If viewTree
            // throws, the old tree stays with the keys that match it.
            if (tree_.empty() || treeSeed_ != r.view.seed || treeGenome_ != r.view.genome) {
                tree_ = viewTree(r.view, rng_);
                treeSeed_ = r.view.seed;
                treeGenome_ = r.view.genome;
            }
            const int n = r.style.supersample;
            // The program is built for the sample grid, n times the frame's size on each side;
            // renderRows() must therefore scale row numbers by n.
            const Program program(tree_, r.width * n, r.height * n, r.view.window);
            frame.picture.width = r.width;
            frame.picture.height = r.height;
            frame.picture.rgb.resize(static_cast<std::size_t>(r.width) * r.height * 3);
            if (r.preview && n == 1 && r.height > 1) {
                if (!renderRows(job, program, r, 0, 2, frame.picture)) {
                    abandoned_++;
                    continue;
                }
                // A copy, because `frame` keeps its even rows and the second pass fills in just
                // the odd ones.
                Frame preview = frame;
                preview.preview = true;
                const std::size_t stride = static_cast<std::size_t>(r.width) * 3;
                // Each odd row repeats the one above it. With 5 rows, 1 and 3 copy 0 and 2, and
                // row 4 is already rendered.
                for (int y = 1; y < r.height; y += 2)
                    std::memcpy(preview.picture.rgb.data() + stride * static_cast<std::size_t>(y),
                                preview.picture.rgb.data() + stride * static_cast<std::size_t>(y - 1), stride);
                preview.finished = std::chrono::steady_clock::now();
                if (!wanted(job.id)) {
                    abandoned_++;
                    continue;
                }
                deliver_(std::move(preview));
                if (!renderRows(job, program, r, 1, 2, frame.picture)) {
                    abandoned_++;
                    continue;
                }
            } else if (!renderRows(job, program, r, 0, 1, frame.picture)) {
                abandoned_++;
                continue;
            }
        } catch (const std::bad_alloc&) {
            frame.picture = {};
            frame.error = "out of memory";
        } catch (const std::exception& e) {
            frame.picture = {};
            frame.error = e.what();
        }
        frame.finished = std::chrono::steady_clock::now();
        // Failed frames pass through here too, so the error of an outdated request is dropped like
        // its picture.
        if (!wanted(job.id)) {
            abandoned_++;
            continue;
        }
        deliver_(std::move(frame));
    }
}

bool FrameRenderer::renderRows(const Job& job, const Program& program, const FrameRequest& what, int first,
                               int step, Picture& out) {
    const int n = what.style.supersample;
    const std::size_t stride = static_cast<std::size_t>(what.width) * 3;
    const PaletteMapping palette(what.view.palette, what.view.cycle);
    // The rows to render, FRAME_BAND_ROWS of them a band.
    const int rows = first < what.height ? (what.height - first + step - 1) / step : 0;
    // Both divisions round up. For height 7 and step 2, first 0 gives 4 rows (0, 2, 4, 6) and
    // first 1 gives 3; 40 rows make bands of 16, 16 and 8.
    const int bands = (rows + FRAME_BAND_ROWS - 1) / FRAME_BAND_ROWS;
    std::atomic<int> nextBand{0};
    const auto workOnBands = [&] {
        // One pair of buffers per thread, kept from band to band to save allocations. The bands
        // cover separate rows of `out`, so writing them needs no lock.
        std::vector<std::uint8_t> source;
        std::vector<std::uint16_t> sums;
        for (int band = nextBand++; band < bands && wanted(job.id); band = nextBand++) {
            const int k0 = band * FRAME_BAND_ROWS, k1 = std::min(rows, k0 + FRAME_BAND_ROWS);
            // The rows of such a band are not adjacent in `out`, so each is rendered by its own
            // call. run() uses a step of 2 only when n is 1, so no averaging is needed here.
            if (step > 1) {  // every step-th row, one at a time
                for (int k = k0; k < k1; ++k) {
                    const int y = first + k * step;
                    std::uint8_t* rgb = out.rgb.data() + stride * static_cast<std::size_t>(y);
                    program.renderOnThisThread(y, y + 1, rgb);
                    if (what.style.thresholded) thresholdPixels(rgb, stride);
                    palette.apply(rgb, static_cast<std::size_t>(what.width));
                }
                continue;
            }
            const int y0 = first + k0, y1 = first + k1;
            std::uint8_t* rgb = out.rgb.data() + stride * static_cast<std::size_t>(y0);
            if (n == 1) {
                program.renderOnThisThread(y0, y1, rgb);
            } else {
                // n x n samples of 3 bytes for each pixel: a width of 800, n = 2 and 16 rows take
                // 4800 x 32 = 153600 bytes.
                source.resize(stride * n * static_cast<std::size_t>((y1 - y0) * n));
                program.renderOnThisThread(y0 * n, y1 * n, source.data());
                averageBlocks(source.data(), y1 - y0, what.width, n, rgb, sums);
            }
            // Thresholding follows the averaging, so it sees final pixels and not samples, and the
            // palette is applied to its result.
            if (what.style.thresholded) thresholdPixels(rgb, stride * static_cast<std::size_t>(y1 - y0));
            palette.apply(rgb, static_cast<std::size_t>(what.width) * static_cast<std::size_t>(y1 - y0));
        }
    };
    // A failure on any thread (out of memory) stops the others at their
    // next band and is raised here once all have ended.
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto work = [&](int) {
        try {
            workOnBands();
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
            // Moves the counter to the end, so the other threads find no further band. Only the
            // first failure is kept.
            nextBand = bands;
        }
    };
    // This thread and workers of the program's pool share the bands; no
    // thread is started for a frame.
    WorkerPool::shared().run(std::max(1, std::min(threads_, bands)), work);
    // Raised on the worker thread, inside the try block of run(), which turns it into the frame's
    // error.
    if (failure) std::rethrow_exception(failure);
    // May be false even when every band was rendered, if a newer request came in the meantime.
    return wanted(job.id);
}

}  // namespace image_util
