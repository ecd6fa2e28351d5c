// Picture rows on their way through the strip compressors
// (strip_compressor.hpp) to the output, for strips [firstStrip, endStrip)
// of a picture. Workers from the program's pool each take the next strip,
// filter, sum and compress it; the calling thread hands finished strips
// over in order. At most threads + 2 strips' compressed data is held,
// whatever the picture's height. The rows come one of two ways:
//
//   bands    the calling thread fills bands of rows (take, give) from a
//            ring of them, in order; each worker compresses its strip's
//            bands as they come, and write() hands strips over meanwhile;
//   workers  each worker computes its own strip's rows with a
//            ParallelRows, CHUNK_ROWS at a time, and the row above the
//            strip again, so that no strip waits for another; run() hands
//            strips over and tells the progress.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "huge_buffer.hpp"
#include "png_writer.hpp"
#include "strip_compressor.hpp"
#include "worker_pool.hpp"

namespace image_util {

class StripPipeline {
public:
    using Consume = std::function<void(const StripOutput&)>;

    // Fed by bands. `above` is the row before the first strip, for the
    // filter (nullptr: zeros, as above the picture's top). Throws
    // std::bad_alloc when the buffers cannot be mapped.
    StripPipeline(const StripPlan& plan, const PngSchedule& schedule, int firstStrip, int endStrip,
                  const std::uint8_t* above);
    // Fed by the workers, every strip of the picture: `rows` is called
    // from several workers at once.
    StripPipeline(const StripPlan& plan, const PngSchedule& schedule, const ParallelRows& rows);
    // Stops the workers and waits for them.
    ~StripPipeline();
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;

    int bandRows() const { return bandRows_; }

    // Bands: a band to fill with rows [y0, y1), which lie in one strip.
    // Hands finished strips to `consume` while it waits for a free band.
    // Throws what a worker threw.
    std::uint8_t* take(int y0, int y1, const Consume& consume);
    // Bands: hands the band being filled to the compressors.
    void give();
    // Hands, in order, the strips that are finished to `consume`; with
    // `all`, waits for every strip. Throws what a worker threw.
    void write(const Consume& consume, bool all);

    // Workers: hands every strip to `consume` in order, telling `progress`
    // (when given) the rows done (of `total`) at least every few tens of
    // milliseconds. Throws Cancelled when `progress` asks to stop, and
    // what a worker threw.
    void run(const Consume& consume, const Progress& progress, long long total);

private:
    struct Band {
        int y0 = 0, y1 = 0;
        std::uint8_t* rgb = nullptr;  // the row above, then rows y0 .. y1 - 1
    };

    // What both ways share; the public constructors then start the workers.
    struct Common {};
    StripPipeline(Common, const StripPlan& plan, const PngSchedule& schedule, int firstStrip, int endStrip,
                  const ParallelRows* rows);
    void start();
    bool writable() const;
    void writeOne(const Consume& consume);
    void work(int worker);
    // A strip's rows [y0, y1) into the compressor; false when the
    // pipeline stops meanwhile.
    bool compressBands(StripCompressor& compressor, int y0, int y1);
    bool computeRows(StripCompressor& compressor, int y0, int y1);

    const StripPlan plan_;
    const ParallelRows* const rows_;  // workers compute the rows; nullptr: bands
    const int stripRows_, bandRows_, firstStrip_, strips_, threads_;
    const std::size_t stride_;
    const Isa isa_;
    const png_kernels::Table& kernels_;
    std::unique_ptr<HugeBuffer> bandMemory_;
    std::vector<Band> bands_;
    std::vector<std::unique_ptr<HugeBuffer>> outputBuffers_;
    std::unique_ptr<HugeBuffer> zlibMemory_;
    std::vector<std::uint8_t> above_;  // the last row handed over
    Band* filling_ = nullptr;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<Band*> free_;
    std::deque<Band*> ready_;
    std::vector<HugeBuffer*> spare_;
    std::vector<StripOutput> outputs_;
    int nextStrip_ = 0;
    int written_ = 0;
    long long rowsDone_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WorkerPool::Batch> workers_;  // last: started once the rest is ready
};

}  // namespace image_util
