#include "strip_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace image_util {

namespace {

// How often a long picture's progress is told while workers compute its
// strips: often enough for a smooth progress bar and a quick Esc.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{40};

// Rows a strip worker computes, filters and sums at a time: a few rows,
// so that they are still in the core's cache when filtered (8 rows of
// 2560 pixels are 60 KiB).
constexpr int CHUNK_ROWS = 8;

// Workers that compress strips beside the caller: one per hardware
// thread, from the shared pool.
int compressorThreads(int requested) {
    return requested > 0 ? requested : workerThreads();
}

// A thread's buffer for one strip's filtered rows (the run writer's
// input), kept from one picture to the next.
std::uint8_t* stripScratch(std::size_t bytes) {
    thread_local std::vector<std::uint8_t> scratch;
    if (scratch.size() < bytes) scratch.resize(bytes);
    return scratch.data();
}

}  // namespace

StripPipeline::StripPipeline(Common, const StripPlan& plan, const PngSchedule& schedule, int firstStrip,
                             int endStrip, const ParallelRows* rows)
    : plan_(plan), rows_(rows), stripRows_(plan.stripRows), bandRows_(std::min(PNG_BAND_ROWS, stripRows_)),
      firstStrip_(firstStrip), strips_(endStrip - firstStrip),
      threads_(std::max(1, std::min(compressorThreads(schedule.threads), strips_))), stride_(plan.stride),
      isa_(schedule.isa ? *schedule.isa : chosenIsa()), kernels_(png_kernels::tableFor(isa_)),
      outputs_(static_cast<std::size_t>(strips_)) {
    // An output buffer for each thread's strip, and two finished ones
    // waiting to be handed over.
    const std::size_t capacity = stripCapacity(plan_.stripBytes());
    for (int i = 0; i < threads_ + 2; ++i) {
        outputBuffers_.push_back(std::make_unique<HugeBuffer>(capacity));
        spare_.push_back(outputBuffers_.back().get());
    }
    // One 2 MiB page at least, which is one page fault for them all.
    if (!plan_.runs)
        zlibMemory_ = std::make_unique<HugeBuffer>(
            std::max<std::size_t>(2 << 20, ZLIB_ARENA_BYTES * static_cast<std::size_t>(threads_)));
}

StripPipeline::StripPipeline(const StripPlan& plan, const PngSchedule& schedule, int firstStrip, int endStrip,
                             const std::uint8_t* above)
    : StripPipeline(Common{}, plan, schedule, firstStrip, endStrip, nullptr) {
    // Bands enough for every thread to compress a strip of its own while
    // the next band is computed; no more than the picture has.
    const std::size_t bandBytes = stride_ * static_cast<std::size_t>(bandRows_ + 1);
    const int bandsPerStrip = (stripRows_ + bandRows_ - 1) / bandRows_;
    const int slots = std::min(threads_ * bandsPerStrip + 2, (plan_.height + bandRows_ - 1) / bandRows_ + 1);
    bandMemory_ = std::make_unique<HugeBuffer>(bandBytes * static_cast<std::size_t>(slots));
    bands_.resize(static_cast<std::size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        bands_[static_cast<std::size_t>(i)].rgb = bandMemory_->data() + bandBytes * static_cast<std::size_t>(i);
        free_.push_back(&bands_[static_cast<std::size_t>(i)]);
    }
    if (above)
        above_.assign(above, above + stride_);
    else
        above_.assign(stride_, 0);
    start();
}

StripPipeline::StripPipeline(const StripPlan& plan, const PngSchedule& schedule, const ParallelRows& rows)
    : StripPipeline(Common{}, plan, schedule, 0, plan.strips, &rows) {
    start();
}

void StripPipeline::start() { workers_ = WorkerPool::shared().start(threads_, [this](int w) { work(w); }); }

StripPipeline::~StripPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.reset();  // waits for them
}

std::uint8_t* StripPipeline::take(int y0, int y1, const Consume& consume) {
    Band* band = nullptr;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !free_.empty() || failure_ || writable(); });
            if (failure_) std::rethrow_exception(failure_);
            if (!writable()) {
                band = free_.back();
                free_.pop_back();
                break;
            }
        }
        writeOne(consume);
    }
    band->y0 = y0;
    band->y1 = y1;
    filling_ = band;
    std::memcpy(band->rgb, above_.data(), stride_);  // the row above, for the filter
    return band->rgb + stride_;
}

void StripPipeline::give() {
    Band* band = filling_;
    filling_ = nullptr;
    std::memcpy(above_.data(), band->rgb + static_cast<std::size_t>(band->y1 - band->y0) * stride_, stride_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(band);
    }
    changed_.notify_all();
}

void StripPipeline::write(const Consume& consume, bool all) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (all) changed_.wait(lock, [&] { return written_ == strips_ || failure_ || writable(); });
            if (failure_) std::rethrow_exception(failure_);
            if (!writable()) return;
        }
        writeOne(consume);
    }
}

void StripPipeline::run(const Consume& consume, const Progress& progress, long long total) {
    long long told = -1;
    while (written_ < strips_) {  // only this thread moves written_
        long long done;
        bool ready;
        {
            // Workers wake this thread when a strip is done; progress is
            // told at least every PROGRESS_INTERVAL meanwhile.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, PROGRESS_INTERVAL, [&] { return failure_ || writable(); });
            if (failure_) std::rethrow_exception(failure_);
            ready = writable();
            done = rowsDone_;
        }
        if (progress && done != told && done > 0 && !progress(done, total)) throw Cancelled();
        told = done;
        if (ready) writeOne(consume);
    }
}

bool StripPipeline::writable() const {
    return written_ < strips_ && outputs_[static_cast<std::size_t>(written_)].done;
}

// Hands over the next strip, which is finished, and gives back its buffer.
void StripPipeline::writeOne(const Consume& consume) {
    StripOutput& out = outputs_[static_cast<std::size_t>(written_)];  // only this thread moves written_
    consume(out);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(out.buffer);
        out.buffer = nullptr;
        ++written_;
    }
    changed_.notify_all();
}

void StripPipeline::work(int worker) {
    try {
        std::uint8_t* arena =
            zlibMemory_ ? zlibMemory_->data() + ZLIB_ARENA_BYTES * static_cast<std::size_t>(worker) : nullptr;
        StripCompressor compressor(arena, plan_.runs, kernels_, isa_,
                                   plan_.runs ? stripScratch(plan_.stripBytes()) : nullptr);
        for (;;) {
            int strip;
            StripOutput* out;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || nextStrip_ == strips_ || !spare_.empty(); });
                if (stopping_ || nextStrip_ == strips_) return;
                strip = nextStrip_++;
                out = &outputs_[static_cast<std::size_t>(strip)];
                out->buffer = spare_.back();
                spare_.pop_back();
            }
            compressor.begin(*out, plan_.filter);
            const int inPicture = firstStrip_ + strip;
            const int y0 = inPicture * stripRows_, y1 = std::min(plan_.height, y0 + stripRows_);
            if (!(rows_ ? computeRows(compressor, y0, y1) : compressBands(compressor, y0, y1))) return;
            compressor.end(inPicture == plan_.strips - 1);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                out->done = true;
            }
            changed_.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            stopping_ = true;
        }
        changed_.notify_all();
    }
}

bool StripPipeline::compressBands(StripCompressor& compressor, int y0, int y1) {
    for (int y = y0; y < y1;) {
        Band* band = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto next = [&] {
                return std::find_if(ready_.begin(), ready_.end(), [&](Band* b) { return b->y0 == y; });
            };
            changed_.wait(lock, [&] { return stopping_ || next() != ready_.end(); });
            if (stopping_) return false;
            const auto at = next();
            band = *at;
            ready_.erase(at);
        }
        compressor.rows(band->rgb, band->rgb + stride_, band->y1 - band->y0, stride_);
        y = band->y1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(band);
        }
        changed_.notify_all();
    }
    return true;
}

bool StripPipeline::computeRows(StripCompressor& compressor, int y0, int y1) {
    // The row above and CHUNK_ROWS rows, computed into a buffer kept from
    // one picture to the next.
    thread_local std::vector<std::uint8_t> rgbScratch;
    if (rgbScratch.size() < stride_ * (CHUNK_ROWS + 1)) rgbScratch.resize(stride_ * (CHUNK_ROWS + 1));
    std::uint8_t* rgb = rgbScratch.data();
    if (y0 == 0)
        std::memset(rgb, 0, stride_);
    else
        (*rows_)(y0 - 1, y0, rgb);
    for (int y = y0; y < y1;) {
        const int n = std::min(CHUNK_ROWS, y1 - y);
        (*rows_)(y, y + n, rgb + stride_);
        compressor.rows(rgb, rgb + stride_, n, stride_);
        std::memcpy(rgb, rgb + static_cast<std::size_t>(n) * stride_, stride_);
        y += n;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        rowsDone_ += n;
    }
    return true;
}

}  // namespace image_util
