// The PNG files written here, byte by byte (integers big-endian):
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      data length (4 bytes), type (4 letters), data, and the
//              CRC-32 of type and data (png_chunks.hpp)
//   IHDR       width (4), height (4), bit depth 8, colour type 2 (RGB),
//              compression 0, filter method 0, no interlacing
//   pHYs       only when a print resolution is asked for: pixels per
//              metre across (4), down (4), unit 1 (the metre)
//   tEXt       one per text: keyword, a zero byte, the text (no end mark)
//   IDAT ...   the zlib stream, cut into chunks of IDAT_BYTES (the last
//              one shorter)
//   IEND       no data
//
// The zlib stream holds the filtered rows, top to bottom, each a filter
// type byte and width * 3 filtered bytes. The filter is Paeth (4); in a
// picture one pixel wide or one row high it is None (0), as Paeth would
// only repeat Up or Sub there. The stream is
//
//   78 01                   zlib header: deflate, 32 KiB window, fast level
//                           (a smaller window for rows of 16 KiB or less,
//                           as libpng writes it: 68 05, 58 09, ... 08 1D)
//   strip 0 .. strip n-1    raw deflate data, one piece per strip
//   adler-32 of every filtered row (4 bytes)
//
// A strip is pngStripRows(width) rows (the last may have fewer),
// compressed on its own: in a picture of one strip by zlib at level 1 with
// the run-length strategy, in a picture of several strips by the run
// writer (run_deflate.hpp: literals and runs at distance 1, as zlib's
// run-length strategy finds them, with a dynamic Huffman code per block).
// Every strip but the last ends with a sync point: its blocks are not
// final and an empty stored block brings it to a byte boundary, so the
// next strip's blocks follow on directly; the last strip ends with the
// final block. Matches never reach back across a strip's start, which is
// what lets the strips be compressed at the same time on different cores;
// their adler-32 sums are joined with adler32Combine. Filtering does
// reach across: a strip's first row is filtered against the row above it.
// A picture of a single strip gives the stream zlib makes in one go, and
// the same file, byte for byte, as libpng writing with these settings.
// Every byte depends on the picture alone: the kernels give the same bytes
// at every instruction set level, and strips are written in order however
// the workers take them.
//
// Two ways in: writePngBands takes bands of rows from the calling thread
// in order and compresses strips on the workers meanwhile;
// writePngParallel has each worker compute its own strip's rows as well.
// compressPngStrips and writePngFromStrips split the first in two, for
// pictures made in parts: runs of strips compressed apart (by other
// processes or machines) and framed into the file later.
//
// Failure: every error throws std::runtime_error naming the file, with
// the system's reason for a failed system call, and removes the file.
#include "png_writer.hpp"

#include "png_chunks.hpp"
#include "png_kernels.hpp"
#include "run_deflate.hpp"
#include "worker_pool.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <memory>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace image_util {

namespace {

// Run-length matching with the Paeth filter on every row. A flat colour at
// 800 x 800 then encodes into about 3300 bytes (zlib's default strategy
// needs over 10000 at its fast levels), a rich picture into about 190 KB,
// in a third of the time of libpng's defaults. New Image judges plainness
// by the size of this file (5000 bytes or fewer is too plain), so these
// settings are part of the program's behaviour: change them only together
// with that threshold.
constexpr int ZLIB_LEVEL = 1;
constexpr int ZLIB_STRATEGY = Z_RLE;
constexpr int ROW_FILTER = PNG_FILTER_PAETH;
constexpr std::uint8_t FILTER_NONE = 0, FILTER_PAETH = 4;  // filter type bytes

// The filter of every row: libpng's choice with ROW_FILTER, which leaves
// out Paeth for pictures of a single column or row.
std::uint8_t rowFilter(int width, int height) { return width == 1 || height == 1 ? FILTER_NONE : FILTER_PAETH; }

// The zlib header of the stream: deflate with a 32 KiB window, the fast
// level, and no preset dictionary. For 16 KiB of rows or less the window
// it names is the smallest at least twice the data, as libpng writes it.
std::array<std::uint8_t, 2> zlibHeader(std::size_t rawBytes) {
    unsigned cinfo = 7;  // log2(window) - 8
    if (rawBytes <= 16384)
        while (cinfo > 0 && rawBytes <= (1u << (cinfo + 7))) --cinfo;
    const unsigned cmf = cinfo << 4 | 8;   // method 8: deflate
    const unsigned flg = 31 - (cmf << 8) % 31;  // level 0 (fastest), check bits
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

PngEncoding defaultPngEncoding() { return {ZLIB_LEVEL, ZLIB_STRATEGY, ROW_FILTER}; }

int pngStripRows(int width) {
    const long long rowBytes = 1 + 3LL * std::max(width, 1);
    return static_cast<int>(std::max(1LL, PNG_STRIP_BYTES / rowBytes));
}

namespace {

// libpng's chunk size for the compressed data; kept so that pictures of a
// single strip (every picture the window shows) are the same files, to the
// byte, as before strips, and so New Image, which judges pictures by
// their file's size, passes over the same seeds.
constexpr std::size_t IDAT_BYTES = 8192;
// Bytes gathered before a write to the file: few enough that the buffer's
// fresh pages cost little (each is a page fault), enough that the system
// calls do too.
constexpr std::size_t WRITE_BYTES = 64 << 10;

// The file being written: chunks are gathered in a buffer and written in
// large pieces. Unless finish() succeeded, a file it opened is removed when
// the object goes away; a descriptor it was given is neither closed nor
// removed.
class PngFile {
public:
    explicit PngFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) fail("cannot write the picture");
        buffer_.reserve(WRITE_BYTES + IDAT_BYTES + 64);
    }
    // Writes to the open descriptor `fd`, called `name` in messages.
    PngFile(int fd, const std::string& name) : path_(name), fd_(fd), owned_(false) {
        buffer_.reserve(WRITE_BYTES + IDAT_BYTES + 64);
    }
    ~PngFile() {
        if (!owned_) return;
        if (fd_ >= 0) ::close(fd_);
        if (!done_) ::unlink(path_.c_str());
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;

    void raw(const std::uint8_t* data, std::size_t n) { buffer_.insert(buffer_.end(), data, data + n); }
    void chunk(const char* type, const std::uint8_t* data, std::size_t n) {
        appendChunk(buffer_, type, data, n);
        if (buffer_.size() >= WRITE_BYTES) flush();
    }
    void header(int width, int height, const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre = 0) {
        appendPngHeader(buffer_, path_, width, height, texts, pixelsPerMetre);
    }
    // Appends bytes of the zlib stream, cut into IDAT chunks.
    void stream(const std::uint8_t* data, std::size_t n) {
        while (n > 0) {
            const std::size_t take = std::min(n, IDAT_BYTES - idat_.size());
            idat_.insert(idat_.end(), data, data + take);
            data += take;
            n -= take;
            if (idat_.size() == IDAT_BYTES) {
                chunk("IDAT", idat_.data(), idat_.size());
                idat_.clear();
            }
        }
    }
    void finish() {
        if (!idat_.empty()) chunk("IDAT", idat_.data(), idat_.size());
        chunk("IEND", nullptr, 0);
        flush();
        done_ = true;
        if (!owned_) return;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            done_ = false;
            fail("cannot write the picture");
        }
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(path_ + ": " + what + " (" + std::strerror(errno) + ")");
    }
    void flush() {
        const std::uint8_t* p = buffer_.data();
        std::size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                fail("cannot write the picture");
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

    std::string path_;
    int fd_ = -1;
    bool done_ = false;
    bool owned_ = true;  // opened here: closed, and removed unless finished
    std::vector<std::uint8_t> buffer_, idat_;
};

// Memory for the encoder's large buffers, in 2 MiB pages where the system
// offers them: touching fresh memory costs a page fault per 4 KiB page
// (about 11 microseconds each on a virtual machine, 60 ms for a 20 MB
// picture), and one per 2 MiB page instead; zeroing a fresh 2 MiB page
// still costs about 0.2 ms. So mappings are kept when a buffer is done
// (up to KEPT_MAPPING_BYTES in all) and handed to the next buffer of the
// same size: the window writes an 800 x 800 picture at every step, and
// each would otherwise pay for the same fresh pages again. Not zeroed.
// Throws std::bad_alloc when the memory cannot be mapped.
class HugeBuffer {
public:
    explicit HugeBuffer(std::size_t bytes) {
        constexpr std::size_t HUGE_PAGE = 2 << 20, PAGE = 4096;
        const bool huge = bytes >= HUGE_PAGE;  // smaller buffers would only grow
        const std::size_t unit = huge ? HUGE_PAGE : PAGE;
        size_ = (std::max<std::size_t>(bytes, 1) + unit - 1) / unit * unit;
        data_ = kept().take(size_);
        if (data_) return;
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
#ifdef MADV_HUGEPAGE
        if (huge) ::madvise(p, size_, MADV_HUGEPAGE);  // only advice: without it the buffer still works
#endif
    }
    ~HugeBuffer() {
        if (!kept().keep(data_, size_)) ::munmap(data_, size_);
    }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    // Enough for the buffers of two 800 x 800 writes at once (the window's
    // picture and a save) and of a large picture's pipeline on two cores;
    // larger pictures' buffers are unmapped as before.
    static constexpr std::size_t KEPT_MAPPING_BYTES = 48 << 20;

    class Kept {
    public:
        // A kept mapping of exactly `size` bytes, or nullptr.
        std::uint8_t* take(std::size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = 0; i < mappings_.size(); ++i)
                if (mappings_[i].second == size) {
                    std::uint8_t* data = mappings_[i].first;
                    mappings_.erase(mappings_.begin() + static_cast<std::ptrdiff_t>(i));
                    bytes_ -= size;
                    return data;
                }
            return nullptr;
        }
        // Keeps the mapping when there is room; false when the caller must
        // unmap it.
        bool keep(std::uint8_t* data, std::size_t size) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes_ + size > KEPT_MAPPING_BYTES) return false;
            mappings_.emplace_back(data, size);
            bytes_ += size;
            return true;
        }

    private:
        std::mutex mutex_;
        std::vector<std::pair<std::uint8_t*, std::size_t>> mappings_;
        std::size_t bytes_ = 0;
    };
    // Never destroyed: buffers may be released by threads that outlive
    // static destruction's order.
    static Kept& kept() {
        static Kept* k = new Kept;
        return *k;
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// One strip's compressed data and the adler-32 of its filtered rows.
struct StripOutput {
    HugeBuffer* buffer = nullptr;  // from the pipeline's pool
    std::size_t used = 0;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
    bool done = false;
};

// Output room for a strip of `rawBytes` filtered bytes: the larger of
// zlib's bound and the run writer's for any input of that size, and room
// for the flush at the end.
std::size_t stripCapacity(std::size_t rawBytes) {
    return std::max<std::size_t>(deflateBound(nullptr, static_cast<uLong>(rawBytes)), runDeflateBound(rawBytes)) + 256;
}

// Memory set aside for one compressor's zlib stream: its window, hash
// chains and pending output at the default memory level, 64 KiB each.
constexpr std::size_t ZLIB_ARENA_BYTES = 512 << 10;

// A compressor of strips: filters rows, sums them, and compresses them
// as raw deflate, with zlib (pictures of one strip: see the top of this
// file) or with the run writer (run_deflate.hpp), which needs a strip's
// filtered rows together. Reset for each strip, so that its memory is
// allocated once.
class StripCompressor {
public:
    // zlib's own memory (about 270 KB) comes from `arena`, bytes
    // [0, ZLIB_ARENA_BYTES), in place of a few hundred fresh 4 KiB pages.
    // `runs` chooses the run writer, whose strip buffer, `filtered`, holds
    // a strip's filtered rows (stripBytes); no zlib stream is made then.
    StripCompressor(std::uint8_t* arena, bool runs, const png_kernels::Table& kernels, std::uint8_t* filtered = nullptr)
        : arena_{arena, 0}, runs_(runs), kernels_(kernels), strip_(filtered) {
        if (runs_) return;
        z_.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
            Arena& a = *static_cast<Arena*>(opaque);
            const std::size_t bytes = (static_cast<std::size_t>(items) * size + 63) / 64 * 64;
            if (a.used + bytes <= ZLIB_ARENA_BYTES) {
                a.used += bytes;
                return a.base + a.used - bytes;
            }
            return std::calloc(items, size);  // more than zlib needs today
        };
        z_.zfree = [](voidpf opaque, voidpf p) {
            const Arena& a = *static_cast<Arena*>(opaque);
            if (p < a.base || p >= a.base + ZLIB_ARENA_BYTES) std::free(p);
        };
        z_.opaque = &arena_;
        if (deflateInit2(&z_, ZLIB_LEVEL, Z_DEFLATED, -15, 8, ZLIB_STRATEGY) != Z_OK) throw std::bad_alloc();
    }
    ~StripCompressor() {
        if (!runs_) deflateEnd(&z_);
    }
    StripCompressor(const StripCompressor&) = delete;
    StripCompressor& operator=(const StripCompressor&) = delete;

    void begin(StripOutput& out, std::uint8_t filter) {
        if (!runs_) deflateReset(&z_);
        filter_ = filter;
        out_ = &out;
        out.used = 0;
        out.adler = 1;
        out.rawBytes = 0;
    }
    // Filters and compresses `rows` rows of `stride` bytes; `above` is the
    // row before the first (zeros at the picture's top).
    void rows(const std::uint8_t* above, const std::uint8_t* rgb, int rows, std::size_t stride) {
        if (!runs_ && filtered_.size() < stride + 1) filtered_.resize(stride + 1);
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* into = runs_ ? strip_ + out_->rawBytes : filtered_.data();
            into[0] = filter_;
            const std::uint8_t* row = rgb + static_cast<std::size_t>(r) * stride;
            if (filter_ == FILTER_PAETH) {
                const std::uint8_t* prev = r == 0 ? above : row - stride;
                into[1] = static_cast<std::uint8_t>(row[0] - prev[0]);
                if (stride > 1) into[2] = static_cast<std::uint8_t>(row[1] - prev[1]);
                if (stride > 2) into[3] = static_cast<std::uint8_t>(row[2] - prev[2]);
                if (stride > 3) kernels_.paeth(row, prev, into + 1, stride);
            } else {
                std::memcpy(into + 1, row, stride);
            }
            out_->adler = kernels_.adler32(out_->adler, into, stride + 1);
            out_->rawBytes += stride + 1;
            if (!runs_) compress(into, stride + 1, Z_NO_FLUSH);
        }
    }
    // Ends the strip: with the final block for the picture's last strip,
    // else at a byte boundary with the blocks left open.
    void end(bool last) {
        if (runs_) {
            out_->used = runDeflate(strip_, out_->rawBytes, last, out_->buffer->data(), isa_);
            return;
        }
        compress(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    void setIsa(Isa isa) { isa_ = isa; }

private:
    void compress(const std::uint8_t* data, std::size_t n, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(n);
        z_.next_out = out_->buffer->data() + out_->used;
        z_.avail_out = static_cast<uInt>(out_->buffer->size() - out_->used);
        const uInt room = z_.avail_out;
        const int status = deflate(&z_, flush);
        out_->used += room - z_.avail_out;
        // The room is zlib's bound for the strip, so everything fits.
        const bool finished = flush == Z_FINISH ? status == Z_STREAM_END : status == Z_OK || status == Z_BUF_ERROR;
        if (!finished || z_.avail_in != 0 || z_.avail_out == 0)
            throw std::runtime_error(std::string("zlib: compressing a strip failed (") + (z_.msg ? z_.msg : "no room") +
                                     ")");
    }

    struct Arena {
        std::uint8_t* base;
        std::size_t used;
    };
    Arena arena_;
    const bool runs_;
    const png_kernels::Table& kernels_;
    std::uint8_t* strip_;
    Isa isa_ = Isa::Baseline;
    z_stream z_{};
    StripOutput* out_ = nullptr;
    std::uint8_t filter_ = FILTER_PAETH;
    std::vector<std::uint8_t> filtered_;
};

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

// How a picture's strips are compressed, decided by its size alone.
struct StripPlan {
    int width, height, stripRows, strips;
    std::size_t stride;
    bool runs;  // the run writer; zlib for pictures of one strip
    std::uint8_t filter;

    StripPlan(int w, int h, int rows)
        : width(w), height(h), stripRows(rows), strips((h + rows - 1) / rows),
          stride(static_cast<std::size_t>(w) * 3), runs(strips > 1), filter(rowFilter(w, h)) {}
    std::size_t stripBytes() const { return static_cast<std::size_t>(std::min(stripRows, height)) * (stride + 1); }
};

// Picture rows on their way through the compressors to the file. The
// calling thread fills bands of rows (from a ring of them) and writes the
// strips compressed so far, in order; each compressing worker takes the
// next strip and compresses its bands as they come.
class StripPipeline {
public:
    // Strips [firstStrip, endStrip) of the picture (all of them when
    // endStrip is 0); `above` is the row before the first strip, for the
    // filter (nullptr: zeros, as above the picture's top).
    StripPipeline(const StripPlan& plan, const PngSchedule& schedule, int firstStrip = 0, int endStrip = 0,
                  const std::uint8_t* above = nullptr)
        : plan_(plan), width_(plan.width), height_(plan.height), stride_(plan.stride),
          stripRows_(plan.stripRows), bandRows_(std::min(PNG_BAND_ROWS, stripRows_)), firstStrip_(firstStrip),
          strips_((endStrip > 0 ? endStrip : plan.strips) - firstStrip),
          threads_(std::max(1, std::min(compressorThreads(schedule.threads), strips_))),
          bandBytes_(stride_ * static_cast<std::size_t>(bandRows_ + 1)),
          isa_(schedule.isa ? *schedule.isa : chosenIsa()), kernels_(png_kernels::tableFor(isa_)) {
        // Bands enough for every thread to compress a strip of its own
        // while the next band is computed; no more than the picture has.
        const int bandsPerStrip = (stripRows_ + bandRows_ - 1) / bandRows_;
        const int slots = std::min(threads_ * bandsPerStrip + 2, (height_ + bandRows_ - 1) / bandRows_ + 1);
        bandMemory_ = std::make_unique<HugeBuffer>(bandBytes_ * static_cast<std::size_t>(slots));
        bands_.resize(static_cast<std::size_t>(slots));
        for (int i = 0; i < slots; ++i) {
            bands_[static_cast<std::size_t>(i)].rgb = bandMemory_->data() + bandBytes_ * static_cast<std::size_t>(i);
            free_.push_back(&bands_[static_cast<std::size_t>(i)]);
        }
        // An output buffer for each thread's strip, and two finished ones
        // waiting to be written.
        const std::size_t capacity = stripCapacity(plan_.stripBytes());
        for (int i = 0; i < threads_ + 2; ++i) {
            outputBuffers_.push_back(std::make_unique<HugeBuffer>(capacity));
            spare_.push_back(outputBuffers_.back().get());
        }
        // One 2 MiB page at least, which is one page fault for them all.
        if (!plan_.runs)
            zlibMemory_ = std::make_unique<HugeBuffer>(
                std::max<std::size_t>(2 << 20, ZLIB_ARENA_BYTES * static_cast<std::size_t>(threads_)));
        outputs_.resize(static_cast<std::size_t>(strips_));
        if (above)
            above_.assign(above, above + stride_);
        else
            above_.assign(stride_, 0);
        workers_ = WorkerPool::shared().start(threads_, [this](int) { work(); });
    }
    ~StripPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        workers_.reset();  // waits for them
    }

    int bandRows() const { return bandRows_; }
    int stripRows() const { return stripRows_; }

    // A band to fill with rows [y0, y1), which lie in one strip. Writes
    // finished strips while it waits for a free band.
    std::uint8_t* take(int y0, int y1, const std::function<void(const StripOutput&)>& consume) {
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
    // Hands the band being filled to the compressors.
    void give() {
        Band* band = filling_;
        filling_ = nullptr;
        std::memcpy(above_.data(), band->rgb + static_cast<std::size_t>(band->y1 - band->y0) * stride_, stride_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(band);
        }
        changed_.notify_all();
    }
    // Hands, in order, the strips that are finished to `consume`; with
    // `all`, waits for every strip.
    void write(const std::function<void(const StripOutput&)>& consume, bool all) {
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

private:
    struct Band {
        int y0 = 0, y1 = 0;
        std::uint8_t* rgb = nullptr;  // the row above, then rows y0 .. y1 - 1
    };

    // A compressing thread's share of zlibMemory_.
    std::uint8_t* zlibArena() {
        if (!zlibMemory_) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        return zlibMemory_->data() + ZLIB_ARENA_BYTES * static_cast<std::size_t>(arenasTaken_++);
    }

    bool writable() const { return written_ < strips_ && outputs_[static_cast<std::size_t>(written_)].done; }

    // Hands over the next strip, which is finished, and gives back its
    // buffer.
    void writeOne(const std::function<void(const StripOutput&)>& consume) {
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

    void work() {
        try {
            StripCompressor compressor(zlibArena(), plan_.runs, kernels_,
                                       plan_.runs ? stripScratch(plan_.stripBytes()) : nullptr);
            compressor.setIsa(isa_);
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
                const int y0 = (firstStrip_ + strip) * stripRows_, y1 = std::min(height_, y0 + stripRows_);
                for (int y = y0; y < y1;) {
                    Band* band = nullptr;
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        const auto next = [&] {
                            return std::find_if(ready_.begin(), ready_.end(), [&](Band* b) { return b->y0 == y; });
                        };
                        changed_.wait(lock, [&] { return stopping_ || next() != ready_.end(); });
                        if (stopping_) return;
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
                compressor.end(firstStrip_ + strip == plan_.strips - 1);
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
            }
            changed_.notify_all();
        }
    }

    const StripPlan plan_;
    const int width_, height_;
    const std::size_t stride_;
    const int stripRows_, bandRows_, firstStrip_, strips_, threads_;
    const std::size_t bandBytes_;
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
    int arenasTaken_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WorkerPool::Batch> workers_;  // last: started once the rest is ready
};

// How often a long picture's progress is told while its strips are
// computed: often enough for a smooth progress bar and a quick Esc.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{40};

// Rows a strip worker computes, filters and sums at a time: a few rows,
// so that they are still in the core's cache when filtered (8 rows of
// 2560 pixels are 60 KiB).
constexpr int CHUNK_ROWS = 8;

// Strips [first, end) computed and compressed by workers of their own:
// each takes the next strip, asks `rows` for it CHUNK_ROWS rows at a time
// (and for the row above it, computed again, so that no strip waits for
// another), filters and sums them, and compresses the strip. The calling
// thread hands finished strips over in order and reports progress. At most
// threads + 2 strips' output is held.
class ParallelStrips {
public:
    ParallelStrips(const StripPlan& plan, int first, int end, const ParallelRows& rows, const PngSchedule& schedule)
        : plan_(plan), first_(first), end_(end), rows_(rows),
          threads_(std::max(1, std::min(compressorThreads(schedule.threads), end - first))),
          isa_(schedule.isa ? *schedule.isa : chosenIsa()), kernels_(png_kernels::tableFor(isa_)),
          outputs_(static_cast<std::size_t>(end - first)), next_(first) {
        const std::size_t capacity = stripCapacity(plan_.stripBytes());
        for (int i = 0; i < threads_ + 2; ++i) {
            buffers_.push_back(std::make_unique<HugeBuffer>(capacity));
            spare_.push_back(buffers_.back().get());
        }
        if (!plan_.runs)
            zlibMemory_ = std::make_unique<HugeBuffer>(ZLIB_ARENA_BYTES * static_cast<std::size_t>(threads_));
        workers_ = WorkerPool::shared().start(threads_, [this](int w) { work(w); });
    }
    ~ParallelStrips() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        workers_.reset();
    }

    // Hands every strip to `consume` in order, telling `progress` (when
    // given) the rows done (of `total`) as they come. Throws Cancelled
    // when `progress` asks to stop, and what a worker threw.
    void run(const std::function<void(const StripOutput&)>& consume, const Progress& progress, long long total,
             long long before) {
        long long told = -1;
        for (int strip = first_; strip < end_;) {
            long long done;
            bool ready;
            {
                // Workers wake this thread when a strip is done; progress
                // is told at least every PROGRESS_INTERVAL meanwhile.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, PROGRESS_INTERVAL, [&] { return failure_ || outputs_[index(strip)].done; });
                if (failure_) std::rethrow_exception(failure_);
                ready = outputs_[index(strip)].done;
                done = rowsDone_;
            }
            if (progress && done != told && done > 0 && !progress(before + done, total)) throw Cancelled();
            told = done;
            if (!ready) continue;
            StripOutput& out = outputs_[index(strip)];
            consume(out);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                spare_.push_back(out.buffer);
                out.buffer = nullptr;
            }
            changed_.notify_all();
            ++strip;
        }
        workers_->wait();
    }

private:
    std::size_t index(int strip) const { return static_cast<std::size_t>(strip - first_); }

    void work(int worker) {
        try {
            StripCompressor compressor(zlibMemory_ ? zlibMemory_->data() + ZLIB_ARENA_BYTES * static_cast<std::size_t>(worker)
                                                   : nullptr,
                                       plan_.runs, kernels_, plan_.runs ? stripScratch(plan_.stripBytes()) : nullptr);
            compressor.setIsa(isa_);
            // The row above and CHUNK_ROWS rows, computed into a buffer kept
            // from one picture to the next.
            thread_local std::vector<std::uint8_t> rgbScratch;
            const std::size_t stride = plan_.stride;
            if (rgbScratch.size() < stride * (CHUNK_ROWS + 1)) rgbScratch.resize(stride * (CHUNK_ROWS + 1));
            std::uint8_t* rgb = rgbScratch.data();
            for (;;) {
                int strip;
                StripOutput* out;
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return stopping_ || next_ == end_ || !spare_.empty(); });
                    if (stopping_ || next_ == end_) return;
                    strip = next_++;
                    out = &outputs_[index(strip)];
                    out->buffer = spare_.back();
                    spare_.pop_back();
                }
                compressor.begin(*out, plan_.filter);
                const int y0 = strip * plan_.stripRows, y1 = std::min(plan_.height, y0 + plan_.stripRows);
                if (y0 == 0)
                    std::memset(rgb, 0, stride);
                else
                    rows_(y0 - 1, y0, rgb);
                for (int y = y0; y < y1;) {
                    const int n = std::min(CHUNK_ROWS, y1 - y);
                    rows_(y, y + n, rgb + stride);
                    compressor.rows(rgb, rgb + stride, n, stride);
                    std::memcpy(rgb, rgb + static_cast<std::size_t>(n) * stride, stride);
                    y += n;
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (stopping_) return;
                    rowsDone_ += n;
                }
                compressor.end(strip == plan_.strips - 1);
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

    const StripPlan plan_;
    const int first_, end_;
    const ParallelRows& rows_;
    const int threads_;
    const Isa isa_;
    const png_kernels::Table& kernels_;
    std::vector<std::unique_ptr<HugeBuffer>> buffers_;
    std::unique_ptr<HugeBuffer> zlibMemory_;

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::vector<StripOutput> outputs_;
    std::vector<HugeBuffer*> spare_;
    int next_;
    long long rowsDone_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WorkerPool::Batch> workers_;  // last: started once the rest is ready
};

// The zlib stream's end: the Adler-32 of every filtered row.
void finishStream(PngFile& file, std::uint32_t adler) {
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    file.stream(sum, 4);
    file.finish();
}

void checkSize(const std::string& path, int width, int height) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::runtime_error(path + ": cannot write a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture");
}

std::size_t rawSize(int width, int height) {
    return static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 3);
}

}  // namespace

int pngStripCount(int width, int height) {
    const int rows = pngStripRows(width);
    return height < 1 ? 0 : (height - 1) / rows + 1;
}

namespace {

void writeBands(PngFile& file, int width, int height, const BandSource& source, const std::vector<PngText>& texts,
                std::uint32_t pixelsPerMetre, const Progress& progress, int stripRows, const PngSchedule& schedule) {
    file.header(width, height, texts, pixelsPerMetre);
    const auto header = zlibHeader(rawSize(width, height));
    file.stream(header.data(), header.size());
    std::uint32_t adler = 1;
    const auto consume = [&](const StripOutput& out) {
        file.stream(out.buffer->data(), out.used);
        adler = adler32Combine(adler, out.adler, out.rawBytes);
    };
    {
        StripPipeline pipeline(StripPlan(width, height, stripRows > 0 ? stripRows : pngStripRows(width)), schedule);
        for (int y0 = 0; y0 < height;) {
            if (progress && y0 > 0 && !progress(y0, height)) throw Cancelled();
            const int stripEnd = std::min(height, (y0 / pipeline.stripRows() + 1) * pipeline.stripRows());
            const int y1 = std::min(stripEnd, y0 + pipeline.bandRows());
            source(y0, y1, pipeline.take(y0, y1, consume));
            pipeline.give();
            pipeline.write(consume, false);
            y0 = y1;
        }
        pipeline.write(consume, true);
    }
    finishStream(file, adler);
    if (progress) progress(height, height);
}

}  // namespace

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress, int stripRows,
                   const PngSchedule& schedule) {
    checkSize(path, width, height);
    PngFile file(path);
    writeBands(file, width, height, source, texts, 0, progress, stripRows, schedule);
}

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress,
                   int stripRows, const PngSchedule& schedule) {
    checkSize(path, width, height);
    PngFile file(path);
    writeBands(file, width, height, source, texts, resolution.pixelsPerMetre, progress, stripRows, schedule);
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress) {
    checkSize(name, width, height);
    PngFile file(fd, name);
    writeBands(file, width, height, source, texts, 0, progress, 0, {});
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress) {
    checkSize(name, width, height);
    PngFile file(fd, name);
    writeBands(file, width, height, source, texts, resolution.pixelsPerMetre, progress, 0, {});
}

void writePngParallel(const std::string& path, int width, int height, const ParallelRows& rows,
                      const std::vector<PngText>& texts, const Progress& progress, const PngSchedule& schedule,
                      PngResolution resolution) {
    checkSize(path, width, height);
    if (pngStripCount(width, height) == 1) {
        // One strip (zlib's stream, libpng's file): the rows are computed
        // a band at a time, each band shared out over the workers.
        const int threads = compressorThreads(schedule.threads);
        const BandSource bands = [&](int y0, int y1, std::uint8_t* rgb) {
            const std::size_t stride = static_cast<std::size_t>(width) * 3;
            const int parts = std::max(1, std::min(threads, y1 - y0));
            WorkerPool::shared().run(parts, [&](int k) {
                const int a = y0 + (y1 - y0) * k / parts, b = y0 + (y1 - y0) * (k + 1) / parts;
                if (a < b) rows(a, b, rgb + static_cast<std::size_t>(a - y0) * stride);
            });
        };
        writePngBands(path, width, height, bands, texts, resolution, progress, 0, schedule);
        return;
    }
    PngFile file(path);
    file.header(width, height, texts, resolution.pixelsPerMetre);
    const auto header = zlibHeader(rawSize(width, height));
    file.stream(header.data(), header.size());
    std::uint32_t adler = 1;
    {
        const StripPlan plan(width, height, pngStripRows(width));
        ParallelStrips strips(plan, 0, plan.strips, rows, schedule);
        strips.run(
            [&](const StripOutput& out) {
                file.stream(out.buffer->data(), out.used);
                adler = adler32Combine(adler, out.adler, out.rawBytes);
            },
            progress, height, 0);
    }
    finishStream(file, adler);
    if (progress) progress(height, height);
}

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
    const int first = firstStrip * plan.stripRows, end = std::min(height, endStrip * plan.stripRows);
    // The filter of the first row reaches into the row above it.
    std::vector<std::uint8_t> above;
    if (first > 0) {
        above.resize(plan.stride);
        source(first - 1, first, above.data());
    }
    std::uint32_t adler = 1;
    const auto consume = [&](const StripOutput& out) {
        sink(out.buffer->data(), out.used);
        adler = adler32Combine(adler, out.adler, out.rawBytes);
    };
    {
        StripPipeline pipeline(plan, {}, firstStrip, endStrip, first > 0 ? above.data() : nullptr);
        for (int y0 = first; y0 < end;) {
            if (progress && y0 > first && !progress(y0 - first, end - first)) throw Cancelled();
            const int stripEnd = std::min(end, (y0 / plan.stripRows + 1) * plan.stripRows);
            const int y1 = std::min(stripEnd, y0 + pipeline.bandRows());
            source(y0, y1, pipeline.take(y0, y1, consume));
            pipeline.give();
            pipeline.write(consume, false);
            y0 = y1;
        }
        pipeline.write(consume, true);
    }
    if (progress) progress(end - first, end - first);
    return adler;
}

std::uint32_t adler32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
    return adler32Combine(first, second, secondBytes);
}

void writePngFromStrips(const std::string& path, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips) {
    checkSize(path, width, height);
    PngFile file(path);
    file.header(width, height, texts);  // parts carry no pHYs
    const auto header = zlibHeader(rawSize(width, height));
    file.stream(header.data(), header.size());
    const std::uint32_t adler = strips([&](const std::uint8_t* data, std::size_t n) { file.stream(data, n); });
    finishStream(file, adler);
}

bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts) {
    try {
        writePngBands(path, width, height,
                      [&](int y0, int y1, std::uint8_t* rgb) {
                          for (int y = y0; y < y1; ++y)
                              rows(y, rgb + static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(width) * 3);
                      },
                      texts);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts) {
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    return writePng(
        path, width, height,
        [&](int y, std::uint8_t* row) { std::memcpy(row, rgb + stride * static_cast<std::size_t>(y), stride); },
        texts);
}

}  // namespace image_util
