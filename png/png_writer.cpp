// The writer's ways in, each a strip pipeline (strip_pipeline.hpp) feeding
// the one framing (png_framing.hpp): bands from the calling thread, rows
// computed by the workers, strips compressed apart and framed later.
#include "png_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "png_framing.hpp"
#include "png_kernels.hpp"
#include "strip_pipeline.hpp"
#include "worker_pool.hpp"

namespace image_util {

// A row is a filter byte and 3 bytes a pixel, so 1000 pixels take 3001 bytes. A width below 1
// counts as 1, and a row longer than PNG_STRIP_BYTES still gets a strip of its own.
int pngStripRows(int width) {
    const long long rowBytes = 1 + 3LL * std::max(width, 1);
    return static_cast<int>(std::max(1LL, PNG_STRIP_BYTES / rowBytes));
}

// Rounds up: with 100 rows a strip, a height of 200 gives 199 / 100 + 1 = 2 strips and 201 gives
// 3.
int pngStripCount(int width, int height) {
    const int rows = pngStripRows(width);
    return height < 1 ? 0 : (height - 1) / rows + 1;
}

namespace {

// Feeds rows [first, end) of the pipeline's strips from `source`, a band
// at a time, handing finished strips to `consume`; `progress` counts the
// rows from `first`, before each band but the first.
void feedBands(StripPipeline& pipeline, const StripPlan& plan, int first, int end, const BandSource& source,
               const StripPipeline::Consume& consume, const Progress& progress) {
    for (int y0 = first; y0 < end;) {
        // The exception unwinds through the caller, so a cancelled file never gets its framing
        // finished.
        if (progress && y0 > first && !progress(y0 - first, end - first)) throw Cancelled();
        // Strips are counted from row 0 of the picture, not from `first`, and a band never crosses
        // a strip's edge: with 100 rows a strip and bands of 64, the bands are 0-64, 64-100,
        // 100-164.
        const int stripEnd = std::min(end, (y0 / plan.stripRows + 1) * plan.stripRows);
        const int y1 = std::min(stripEnd, y0 + pipeline.bandRows());
        source(y0, y1, pipeline.take(y0, y1, consume));
        pipeline.give();
        pipeline.write(consume, false);
        y0 = y1;
    }
    // Every strip has to have reached `consume` by the return, because the callers use the joined
    // sum straight away.
    pipeline.write(consume, true);
}

// Hands a strip's data to the framing and joins its sum into `adler`.
StripPipeline::Consume framed(PngFraming& framing, std::uint32_t& adler) {
    // Holds both by reference, so they have to outlive the pipeline. Joining depends on order:
    // strips must arrive from the top down.
    return [&framing, &adler](const StripOutput& out) {
        framing.stream(out.buffer->data(), out.used);
        adler = adler32Combine(adler, out.adler, out.rawBytes);
    };
}

void writeBands(ByteOutput& out, int width, int height, const BandSource& source, const std::vector<PngText>& texts,
                std::uint32_t pixelsPerMetre, const Progress& progress, int stripRows, const PngSchedule& schedule) {
    PngFraming framing(out);
    framing.begin(width, height, texts, pixelsPerMetre);
    // 1 is the Adler-32 of no bytes, so joining the first strip gives that strip's own sum.
    std::uint32_t adler = 1;
    {
        const StripPlan plan(width, height, stripRows > 0 ? stripRows : pngStripRows(width));
        StripPipeline pipeline(plan, schedule, 0, plan.strips, nullptr);
        feedBands(pipeline, plan, 0, height, source, framed(framing, adler), progress);
    }
    framing.finish(adler);
    // feedBands reports only between bands, so the full count comes from here. The answer is
    // ignored: nothing is left to cancel.
    if (progress) progress(height, height);
}

}  // namespace

void writePngBands(ByteOutput& out, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress, int stripRows,
                   const PngSchedule& schedule) {
    writeBands(out, width, height, source, texts, 0, progress, stripRows, schedule);
}

void writePngBands(ByteOutput& out, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress,
                   int stripRows, const PngSchedule& schedule) {
    writeBands(out, width, height, source, texts, resolution.pixelsPerMetre, progress, stripRows, schedule);
}

void writePngParallel(ByteOutput& out, int width, int height, const ParallelRows& rows,
                      const std::vector<PngText>& texts, const Progress& progress, const PngSchedule& schedule,
                      PngResolution resolution) {
    // The width needs its own test, since pngStripCount counts a width of 0 as 1.
    if (width >= 1 && height >= 1 && pngStripCount(width, height) == 1) {
        // One strip (zlib's stream, libpng's file): the rows are computed
        // a band at a time, each band shared out over the workers.
        const int threads =
            schedule.threads > 0 ? schedule.threads : workerThreads();
        // The band must be complete when this returns, so it relies on the pool's run waiting for
        // all the parts.
        const BandSource bands = [&](int y0, int y1, std::uint8_t* rgb) {
            const std::size_t stride = static_cast<std::size_t>(width) * 3;
            const int parts = std::max(1, std::min(threads, y1 - y0));
            WorkerPool::shared().run(parts, [&](int k) {
                // Multiplying before dividing makes the parts meet exactly: 10 rows in 4 parts are
                // 0-2, 2-5, 5-7 and 7-10, so no two workers write the same row.
                const int a = y0 + (y1 - y0) * k / parts, b = y0 + (y1 - y0) * (k + 1) / parts;
                if (a < b) rows(a, b, rgb + static_cast<std::size_t>(a - y0) * stride);
            });
        };
        writeBands(out, width, height, bands, texts, resolution.pixelsPerMetre, progress, 0, schedule);
        return;
    }
    PngFraming framing(out);
    framing.begin(width, height, texts, resolution.pixelsPerMetre);
    std::uint32_t adler = 1;
    {
        const StripPlan plan(width, height, pngStripRows(width));
        StripPipeline pipeline(plan, schedule, rows);
        pipeline.run(framed(framing, adler), progress, height);
    }
    framing.finish(adler);
    if (progress) progress(height, height);
}

// Compresses strips [firstStrip, endStrip) and gives `sink` their bytes without any framing. The
// result is the Adler-32 of these strips alone; adler32Join merges the sums of several ranges for
// writePngFromStrips.
std::uint32_t compressPngStrips(int width, int height, int firstStrip, int endStrip, const BandSource& source,
                                const ByteSink& sink, const Progress& progress) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::invalid_argument("cannot compress strips of a " + std::to_string(width) + " x " +
                                    std::to_string(height) + " picture");
    const StripPlan plan(width, height, pngStripRows(width));
    if (firstStrip < 0 || firstStrip >= endStrip || endStrip > plan.strips)
        throw std::invalid_argument("strips " + std::to_string(firstStrip) + " to " + std::to_string(endStrip) +
                                    " are not a range of the " + std::to_string(plan.strips) + " strips of a " +
                                    std::to_string(width) + " x " + std::to_string(height) + " picture");
    // The picture's last strip may be short: strips 1 to 3 of 100 rows each, in a height of 250,
    // are rows 100 to 250.
    const int first = firstStrip * plan.stripRows, end = std::min(height, endStrip * plan.stripRows);
    // The filter of the first row reaches into the row above it.
    std::vector<std::uint8_t> above;
    // The source must be able to supply this one row from before its range. `above` is declared
    // outside the pipeline's scope because the pipeline is given a pointer to it.
    if (first > 0) {
        above.resize(plan.stride);
        source(first - 1, first, above.data());
    }
    std::uint32_t adler = 1;
    {
        StripPipeline pipeline(plan, {}, firstStrip, endStrip, first > 0 ? above.data() : nullptr);
        feedBands(pipeline, plan, first, end, source,
                  [&](const StripOutput& out) {
                      sink(out.buffer->data(), out.used);
                      adler = adler32Combine(adler, out.adler, out.rawBytes);
                  },
                  progress);
    }
    if (progress) progress(end - first, end - first);
    return adler;
}

// Order matters, and `secondBytes` is the length before compression. Joining 0x00620062 (the sum
// of "a") with 0x00630063 ("b") over 1 byte gives 0x012600c4, the sum of "ab".
std::uint32_t adler32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
    return adler32Combine(first, second, secondBytes);
}

// `strips` has to push the compressed strips from the top down and return the Adler-32 of them
// all. Its sink refers to the local framing, so it must not be kept after the call.
void writePngFromStrips(ByteOutput& out, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips) {
    PngFraming framing(out);
    framing.begin(width, height, texts);  // parts carry no pHYs
    const std::uint32_t adler =
        strips([&](const std::uint8_t* data, std::size_t n) { framing.stream(data, n); });
    framing.finish(adler);
}

}  // namespace image_util
