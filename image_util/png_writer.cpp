// The PNG files written here, byte by byte (integers big-endian):
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      data length (4 bytes), type (4 letters), data, and the
//              CRC-32 of type and data (zlib's crc32)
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
// compressed on its own at zlib level 1 with the run-length strategy.
// Every strip but the last ends with a sync flush: its blocks are not
// final and an empty stored block brings it to a byte boundary, so the
// next strip's blocks follow on directly; the last strip ends with the
// final block. Matches never reach back across a strip's start, which is
// what lets the strips be compressed at the same time on different cores;
// their adler-32 sums are joined with adler32_combine. Filtering does
// reach across: a strip's first row is filtered against the row above it.
// A picture of a single strip gives the stream zlib makes in one go, and
// the same file, byte for byte, as libpng writing with these settings.
//
// Failure: every error throws std::runtime_error naming the file, with
// the system's reason for a failed system call, and removes the file.
#include "png_writer.hpp"

#include "render.hpp"

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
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

void silentWarning(png_structp, png_const_charp) {}
[[noreturn]] void silentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything the error path needs, outside the frame that calls setjmp.
struct Writer {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

bool encode(Writer& w, int width, int height, const RowSource& rows, const std::vector<PngText>& texts,
            const PngEncoding& encoding, std::vector<png_byte>& row, std::vector<png_text>& chunks) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(w.png, encoding.zlibLevel);
    png_set_compression_strategy(w.png, encoding.strategy);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, encoding.filters);
    for (const PngText& t : texts) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<char*>(t.key.c_str());
        chunk.text = const_cast<char*>(t.text.c_str());
        chunk.text_length = t.text.size();
        chunks.push_back(chunk);
    }
    if (!chunks.empty()) png_set_text(w.png, w.info, chunks.data(), static_cast<int>(chunks.size()));
    png_write_info(w.png, w.info);
    for (int y = 0; y < height; ++y) {
        rows(y, row.data());
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

PngEncoding defaultPngEncoding() { return {ZLIB_LEVEL, ZLIB_STRATEGY, ROW_FILTER}; }

bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts, const PngEncoding& encoding) {
    if (width < 1 || height < 1) return false;
    Writer w;
    w.file = std::fopen(path.c_str(), "wb");
    if (!w.file) return false;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, silentError, silentWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    std::vector<png_text> chunks;
    bool ok = w.png && w.info && encode(w, width, height, rows, texts, encoding, row, chunks);
    png_destroy_write_struct(&w.png, &w.info);
    if (std::fflush(w.file) != 0 || std::ferror(w.file)) ok = false;
    if (std::fclose(w.file) != 0) ok = false;
    if (!ok) {
        const int error = errno;  // the write's reason, not the removal's
        std::remove(path.c_str());
        errno = error;
    }
    return ok;
}


int pngStripRows(int width) {
    const long long rowBytes = 1 + 3LL * std::max(width, 1);
    return static_cast<int>(std::max(1LL, PNG_STRIP_BYTES / rowBytes));
}

namespace {

// The PNG standard's Paeth predictor of a byte from the one to its left
// (a), above (b) and above-left (c).
inline int paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

}  // namespace

void paethFilterPlain(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0;
        const int c = i >= 3 ? prev[i - 3] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - paethPredictor(a, prev[i], c));
    }
}

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define QUORVANE_CHECKSUM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUORVANE_CHECKSUM_CLONES
#endif

namespace {

// The Paeth filter of bytes [i, bytes) in vector code, for as many whole
// vectors as fit; returns where it stopped. Every byte position needs its
// left neighbour (i >= 3). All in unsigned bytes:
//   pa = |b - c| and pb = |a - c|, from two saturating subtractions each;
//   pc = |(b - c) + (a - c)|: |pa - pb| when b - c and a - c have opposite
//   signs, else pa + pb, which may saturate at 255 without changing any
//   comparison with pa or pb (both at most 255);
//   the predictor is a if pa is the smallest, else b if pb is, else c.
// Integer results: the same bytes as the plain filter on every processor.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t paethAvx2(const std::uint8_t* row, const std::uint8_t* prev,
                                                        std::uint8_t* out, std::size_t i, std::size_t bytes) {
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 32 <= bytes; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i - 3));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i - 3));
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i cb = _mm256_subs_epu8(c, b), ca = _mm256_subs_epu8(c, a);  // non-zero: b < c, a < c
        const __m256i pa = _mm256_or_si256(_mm256_subs_epu8(b, c), cb);
        const __m256i pb = _mm256_or_si256(_mm256_subs_epu8(a, c), ca);
        const __m256i opposite = _mm256_xor_si256(_mm256_cmpeq_epi8(cb, zero), _mm256_cmpeq_epi8(ca, zero));
        const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
        const __m256i pc = _mm256_blendv_epi8(_mm256_adds_epu8(pa, pb), difference, opposite);
        const __m256i smallest = _mm256_min_epu8(pa, _mm256_min_epu8(pb, pc));
        const __m256i bOrC = _mm256_blendv_epi8(c, b, _mm256_cmpeq_epi8(pb, smallest));
        const __m256i predictor = _mm256_blendv_epi8(bOrC, a, _mm256_cmpeq_epi8(pa, smallest));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(x, predictor));
    }
    return i;
}

// mask ? yes : no, byte by byte, for masks of whole bytes.
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

std::size_t paethSse2(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t i,
                      std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 3));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - 3));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i cb = _mm_subs_epu8(c, b), ca = _mm_subs_epu8(c, a);
        const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), cb);
        const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), ca);
        const __m128i opposite = _mm_xor_si128(_mm_cmpeq_epi8(cb, zero), _mm_cmpeq_epi8(ca, zero));
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(pa, pb), _mm_subs_epu8(pb, pa));
        const __m128i pc = select(opposite, difference, _mm_adds_epu8(pa, pb));
        const __m128i smallest = _mm_min_epu8(pa, _mm_min_epu8(pb, pc));
        const __m128i predictor =
            select(_mm_cmpeq_epi8(pa, smallest), a, select(_mm_cmpeq_epi8(pb, smallest), b, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predictor));
    }
    return i;
}

const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
#if defined(__x86_64__)
    paethFilter(row, prev, out, bytes, HAS_AVX2 ? 32 : 16);
#else
    paethFilterPlain(row, prev, out, bytes);
#endif
}

void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes,
                 int vectorBytes) {
#if defined(__x86_64__)
    // The first pixel has no left neighbour: a and c are 0, so the
    // predictor is the byte above.
    const std::size_t first = std::min<std::size_t>(bytes, 3);
    for (std::size_t i = 0; i < first; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    const std::size_t i = vectorBytes >= 32 && HAS_AVX2 ? paethAvx2(row, prev, out, first, bytes)
                          : vectorBytes >= 16           ? paethSse2(row, prev, out, first, bytes)
                                                        : first;
    // The last bytes, fewer than a vector, one at a time.
    for (std::size_t k = i; k < bytes; ++k)
        out[k] = static_cast<std::uint8_t>(row[k] - paethPredictor(row[k - 3], prev[k], prev[k - 3]));
#else
    (void)vectorBytes;
    paethFilterPlain(row, prev, out, bytes);
#endif
}

namespace {

// Bytes summed per step of adler32: the most for which the weighted sum
// below stays within 32 bits (255 * n * (n + 1) / 2 < 2^32).
constexpr std::size_t ADLER_BLOCK = 5552;
constexpr std::uint32_t ADLER_BASE = 65521;

// The sums of one block: sum of b[i], and of (n - i) * b[i].
QUORVANE_CHECKSUM_CLONES
void adlerBlock(const std::uint8_t* __restrict b, std::size_t n, std::uint32_t& sum, std::uint32_t& weighted) {
    std::uint32_t s = 0, w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += b[i];
        w += static_cast<std::uint32_t>(n - i) * b[i];
    }
    sum = s;
    weighted = w;
}

}  // namespace

std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, ADLER_BLOCK);
        std::uint32_t sum, weighted;
        adlerBlock(data, n, sum, weighted);
        // After the block: a' = a + sum, b' = b + n * a + weighted.
        b = static_cast<std::uint32_t>((b + static_cast<std::uint64_t>(n) * a + weighted) % ADLER_BASE);
        a = (a + sum) % ADLER_BASE;
        data += n;
        bytes -= n;
    }
    return b << 16 | a;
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

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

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
        put32(buffer_, static_cast<std::uint32_t>(n));
        const std::size_t typeAt = buffer_.size();
        buffer_.insert(buffer_.end(), type, type + 4);
        if (n) buffer_.insert(buffer_.end(), data, data + n);
        const uLong crc = ::crc32(0L, buffer_.data() + typeAt, static_cast<uInt>(n + 4));
        put32(buffer_, static_cast<std::uint32_t>(crc));
        if (buffer_.size() >= WRITE_BYTES) flush();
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
    bool owned_ = true;  // opened here: closed, and removed unless finished
    bool done_ = false;
    std::vector<std::uint8_t> buffer_, idat_;
};

void writeHeader(PngFile& file, const std::string& path, int width, int height, const std::vector<PngText>& texts,
                 std::uint32_t pixelsPerMetre) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.raw(signature, sizeof signature);
    std::vector<std::uint8_t> data;
    put32(data, static_cast<std::uint32_t>(width));
    put32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 2, 0, 0, 0});  // depth, RGB, deflate, filter method 0, not interlaced
    file.chunk("IHDR", data.data(), data.size());
    if (pixelsPerMetre > 0) {
        if (pixelsPerMetre > 0x7FFFFFFF)
            throw std::runtime_error(path + ": " + std::to_string(pixelsPerMetre) + " pixels per metre do not fit a PNG");
        data.clear();
        put32(data, pixelsPerMetre);
        put32(data, pixelsPerMetre);
        data.push_back(1);  // the unit is the metre
        file.chunk("pHYs", data.data(), data.size());
    }
    for (const PngText& t : texts) {
        if (t.key.empty() || t.key.size() > 79 || t.key.find('\0') != std::string::npos ||
            t.text.find('\0') != std::string::npos)
            throw std::runtime_error(path + ": text chunk key \"" + t.key.substr(0, 80) +
                                     "\" is not 1 to 79 characters, or key or text holds a zero byte");
        data.assign(t.key.begin(), t.key.end());
        data.push_back(0);
        data.insert(data.end(), t.text.begin(), t.text.end());
        file.chunk("tEXt", data.data(), data.size());
    }
}

// Memory for the encoder's large buffers, in 2 MiB pages where the system
// offers them: touching fresh memory costs a page fault per 4 KiB page
// (about 11 microseconds each on a virtual machine, 60 ms for a 20 MB
// picture), and one per 2 MiB page instead. Not zeroed. Throws
// std::bad_alloc when the memory cannot be mapped.
class HugeBuffer {
public:
    explicit HugeBuffer(std::size_t bytes) {
        constexpr std::size_t HUGE_PAGE = 2 << 20, PAGE = 4096;
        const bool huge = bytes >= HUGE_PAGE;  // smaller buffers would only grow
        const std::size_t unit = huge ? HUGE_PAGE : PAGE;
        size_ = (std::max<std::size_t>(bytes, 1) + unit - 1) / unit * unit;
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
#ifdef MADV_HUGEPAGE
        if (huge) ::madvise(p, size_, MADV_HUGEPAGE);  // only advice: without it the buffer still works
#endif
    }
    ~HugeBuffer() { ::munmap(data_, size_); }
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// One strip's compressed data and the adler-32 of its filtered rows.
struct StripOutput {
    HugeBuffer* buffer = nullptr;  // from the pipeline's pool
    std::size_t used = 0;
    uLong adler = 1;
    std::size_t rawBytes = 0;
    bool done = false;
};

// Output room for a strip of `rawBytes` filtered bytes: zlib's bound for
// any input of that size, and room for the flush at the end.
std::size_t stripCapacity(std::size_t rawBytes) { return deflateBound(nullptr, static_cast<uLong>(rawBytes)) + 256; }

// Memory set aside for one compressor's zlib stream: its window, hash
// chains and pending output at the default memory level, 64 KiB each.
constexpr std::size_t ZLIB_ARENA_BYTES = 512 << 10;

// A compressor of strips: one raw deflate stream, reset for each strip so
// that its memory is allocated once.
class StripCompressor {
public:
    // zlib's own memory (about 270 KB) comes from `arena`, bytes
    // [0, ZLIB_ARENA_BYTES), in place of a few hundred fresh 4 KiB pages.
    explicit StripCompressor(std::uint8_t* arena) : arena_{arena, 0} {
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
    ~StripCompressor() { deflateEnd(&z_); }
    StripCompressor(const StripCompressor&) = delete;
    StripCompressor& operator=(const StripCompressor&) = delete;

    void begin(StripOutput& out, std::uint8_t filter) {
        deflateReset(&z_);
        filter_ = filter;
        out_ = &out;
        out.used = 0;
        out.adler = adler32(0L, nullptr, 0);
        out.rawBytes = 0;
    }
    // Filters and compresses `rows` rows of `stride` bytes; `above` is the
    // row before the first (zeros at the picture's top).
    void rows(const std::uint8_t* above, const std::uint8_t* rgb, int rows, std::size_t stride) {
        if (filtered_.size() < stride + 1) filtered_.resize(stride + 1);
        filtered_[0] = filter_;
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* row = rgb + static_cast<std::size_t>(r) * stride;
            if (filter_ == FILTER_PAETH)
                paethFilter(row, r == 0 ? above : row - stride, filtered_.data() + 1, stride);
            else
                std::memcpy(filtered_.data() + 1, row, stride);
            out_->adler = adler32Update(static_cast<std::uint32_t>(out_->adler), filtered_.data(), stride + 1);
            out_->rawBytes += stride + 1;
            compress(filtered_.data(), stride + 1, Z_NO_FLUSH);
        }
    }
    // Ends the strip: with the final block for the picture's last strip,
    // else at a byte boundary with the blocks left open.
    void end(bool last) { compress(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH); }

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
    z_stream z_{};
    StripOutput* out_ = nullptr;
    std::uint8_t filter_ = FILTER_PAETH;
    std::vector<std::uint8_t> filtered_;
};

// Threads that compress strips beside the caller's: one per hardware
// thread. On two cores they share the cores with the engine's threads,
// which compute the next bands meanwhile.
int compressorThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// Picture rows on their way through the compressors to the file. The
// calling thread fills bands of rows (from a ring of them) and writes the
// strips compressed so far, in order; each compressing thread takes the
// next strip and compresses its bands as they come.
class StripPipeline {
public:
    // Strips [firstStrip, endStrip) of the picture (all of them when
    // endStrip is 0); `above` is the row before the first strip, for the
    // filter (nullptr: zeros, as above the picture's top).
    StripPipeline(int width, int height, int stripRows, int firstStrip = 0, int endStrip = 0,
                  const std::uint8_t* above = nullptr)
        : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 3),
          stripRows_(stripRows), bandRows_(std::min(PNG_BAND_ROWS, stripRows_)),
          pictureStrips_((height + stripRows_ - 1) / stripRows_), firstStrip_(firstStrip),
          strips_((endStrip > 0 ? endStrip : pictureStrips_) - firstStrip),
          threads_(std::max(1, std::min(compressorThreads(), strips_))),
          bandBytes_(stride_ * static_cast<std::size_t>(bandRows_ + 1)) {
        // Bands enough for every thread to compress a strip of its own
        // while the next band is computed; no more than the picture has.
        const int bandsPerStrip = (stripRows_ + bandRows_ - 1) / bandRows_;
        const int slots = std::min(threads_ * bandsPerStrip + 2, (height + bandRows_ - 1) / bandRows_ + 1);
        bandMemory_ = std::make_unique<HugeBuffer>(bandBytes_ * static_cast<std::size_t>(slots));
        bands_.resize(static_cast<std::size_t>(slots));
        for (int i = 0; i < slots; ++i) {
            bands_[static_cast<std::size_t>(i)].rgb = bandMemory_->data() + bandBytes_ * static_cast<std::size_t>(i);
            free_.push_back(&bands_[static_cast<std::size_t>(i)]);
        }
        // An output buffer for each thread's strip, and two finished ones
        // waiting to be written.
        const std::size_t capacity =
            stripCapacity(static_cast<std::size_t>(std::min(stripRows_, height)) * (stride_ + 1));
        for (int i = 0; i < threads_ + 2; ++i) {
            outputBuffers_.push_back(std::make_unique<HugeBuffer>(capacity));
            spare_.push_back(outputBuffers_.back().get());
        }
        // One 2 MiB page at least, which is one page fault for them all.
        zlibMemory_ =
            std::make_unique<HugeBuffer>(std::max<std::size_t>(2 << 20, ZLIB_ARENA_BYTES * static_cast<std::size_t>(threads_)));
        outputs_.resize(static_cast<std::size_t>(strips_));
        if (above)
            above_.assign(above, above + stride_);
        else
            above_.assign(stride_, 0);
        for (int t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
    }
    ~StripPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    int bandRows() const { return bandRows_; }
    int stripRows() const { return stripRows_; }

    // A band to fill with rows [y0, y1), which lie in one strip. Writes
    // finished strips while it waits for a free band.
    std::uint8_t* take(int y0, int y1, const ByteSink& file, uLong& adler) {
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
            writeOne(file, adler);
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
    // Writes, in order, the strips that are finished; with `all`, waits
    // for every strip.
    void write(const ByteSink& file, uLong& adler, bool all) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (all) changed_.wait(lock, [&] { return written_ == strips_ || failure_ || writable(); });
                if (failure_) std::rethrow_exception(failure_);
                if (!writable()) return;
            }
            writeOne(file, adler);
        }
    }

private:
    struct Band {
        int y0 = 0, y1 = 0;
        std::uint8_t* rgb = nullptr;  // the row above, then rows y0 .. y1 - 1
    };

    // A compressing thread's share of zlibMemory_.
    std::uint8_t* zlibArena() {
        std::lock_guard<std::mutex> lock(mutex_);
        return zlibMemory_->data() + ZLIB_ARENA_BYTES * static_cast<std::size_t>(arenasTaken_++);
    }

    bool writable() const { return written_ < strips_ && outputs_[static_cast<std::size_t>(written_)].done; }

    // Writes the next strip, which is finished, and gives back its buffer.
    void writeOne(const ByteSink& file, uLong& adler) {
        StripOutput& out = outputs_[static_cast<std::size_t>(written_)];  // only this thread moves written_
        file(out.buffer->data(), out.used);
        adler = adler32_combine(adler, out.adler, static_cast<z_off_t>(out.rawBytes));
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
            StripCompressor compressor(zlibArena());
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
                compressor.begin(*out, rowFilter(width_, height_));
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
                compressor.end(firstStrip_ + strip == pictureStrips_ - 1);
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

    const int width_, height_;
    const std::size_t stride_;
    const int stripRows_, bandRows_, pictureStrips_, firstStrip_, strips_, threads_;
    const std::size_t bandBytes_;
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
    std::vector<std::thread> workers_;  // last: started once the rest is ready
};

}  // namespace

namespace {

void checkPictureSize(const std::string& path, int width, int height) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::runtime_error(path + ": cannot write a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture");
}

void writeBands(PngFile& file, const std::string& path, int width, int height, const BandSource& source,
                const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre, const Progress& progress,
                int stripRows) {
    writeHeader(file, path, width, height, texts, pixelsPerMetre);
    const auto header = zlibHeader(static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 3));
    file.stream(header.data(), header.size());
    uLong adler = adler32(0L, nullptr, 0);
    {
        const ByteSink stream = [&](const std::uint8_t* data, std::size_t n) { file.stream(data, n); };
        StripPipeline pipeline(width, height, stripRows > 0 ? stripRows : pngStripRows(width));
        for (int y0 = 0; y0 < height;) {
            if (progress && y0 > 0 && !progress(y0, height)) throw Cancelled();
            const int stripEnd = std::min(height, (y0 / pipeline.stripRows() + 1) * pipeline.stripRows());
            const int y1 = std::min(stripEnd, y0 + pipeline.bandRows());
            source(y0, y1, pipeline.take(y0, y1, stream, adler));
            pipeline.give();
            pipeline.write(stream, adler, false);
            y0 = y1;
        }
        pipeline.write(stream, adler, true);
    }
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    file.stream(sum, 4);
    file.finish();
    if (progress) progress(height, height);
}

}  // namespace

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress, int stripRows) {
    checkPictureSize(path, width, height);
    PngFile file(path);
    writeBands(file, path, width, height, source, texts, 0, progress, stripRows);
}

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress,
                   int stripRows) {
    checkPictureSize(path, width, height);
    PngFile file(path);
    writeBands(file, path, width, height, source, texts, resolution.pixelsPerMetre, progress, stripRows);
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress) {
    checkPictureSize(name, width, height);
    PngFile file(fd, name);
    writeBands(file, name, width, height, source, texts, 0, progress, 0);
}

void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress) {
    checkPictureSize(name, width, height);
    PngFile file(fd, name);
    writeBands(file, name, width, height, source, texts, resolution.pixelsPerMetre, progress, 0);
}

int pngStripCount(int width, int height) {
    const int rows = pngStripRows(width);
    return height < 1 ? 0 : (height - 1) / rows + 1;
}

std::uint32_t compressPngStrips(int width, int height, int firstStrip, int endStrip, const BandSource& source,
                                const ByteSink& sink, const Progress& progress) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::invalid_argument("cannot compress strips of a " + std::to_string(width) + " x " +
                                    std::to_string(height) + " picture");
    const int stripRows = pngStripRows(width);
    if (firstStrip < 0 || firstStrip >= endStrip || endStrip > pngStripCount(width, height))
        throw std::invalid_argument("strips " + std::to_string(firstStrip) + " to " + std::to_string(endStrip) +
                                    " are not a range of the " + std::to_string(pngStripCount(width, height)) +
                                    " strips of a " + std::to_string(width) + " x " + std::to_string(height) +
                                    " picture");
    const int first = firstStrip * stripRows, end = std::min(height, endStrip * stripRows);
    // The filter of the first row reaches into the row above it.
    std::vector<std::uint8_t> above;
    if (first > 0) {
        above.resize(static_cast<std::size_t>(width) * 3);
        source(first - 1, first, above.data());
    }
    uLong adler = adler32(0L, nullptr, 0);
    {
        StripPipeline pipeline(width, height, stripRows, firstStrip, endStrip, first > 0 ? above.data() : nullptr);
        for (int y0 = first; y0 < end;) {
            if (progress && y0 > first && !progress(y0 - first, end - first)) throw Cancelled();
            const int stripEnd = std::min(end, (y0 / stripRows + 1) * stripRows);
            const int y1 = std::min(stripEnd, y0 + pipeline.bandRows());
            source(y0, y1, pipeline.take(y0, y1, sink, adler));
            pipeline.give();
            pipeline.write(sink, adler, false);
            y0 = y1;
        }
        pipeline.write(sink, adler, true);
    }
    if (progress) progress(end - first, end - first);
    return static_cast<std::uint32_t>(adler);
}

std::uint32_t adler32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes) {
    return static_cast<std::uint32_t>(adler32_combine(first, second, static_cast<z_off_t>(secondBytes)));
}

void writePngFromStrips(const std::string& path, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 4)
        throw std::runtime_error(path + ": cannot write a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture");
    PngFile file(path);
    writeHeader(file, path, width, height, texts, 0);  // parts carry no pHYs
    const auto header = zlibHeader(static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 3));
    file.stream(header.data(), header.size());
    const std::uint32_t adler = strips([&](const std::uint8_t* data, std::size_t n) { file.stream(data, n); });
    const std::uint8_t sum[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                 static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
    file.stream(sum, 4);
    file.finish();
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

namespace {

// What the reader was told by libpng, outside the frame that calls setjmp.
struct Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;                 // libpng's error message
    std::vector<std::string> warnings;  // and its warnings
};

void readerError(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void readerWarning(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->warnings.push_back(message);
}

bool readTexts(Reader& r, std::vector<PngText>& out) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    png_set_sig_bytes(r.png, 8);
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_chunk_malloc_max(r.png, MAX_TEXT_BYTES);
    png_read_info(r.png, r.info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(r.png, r.info, &text, &count);
    // libpng gives an iTXt chunk's length as itxt_length, with text_length
    // 0; tEXt and zTXt have theirs in text_length.
    for (int i = 0; i < count; ++i) {
        const bool international = text[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                                   text[i].compression == PNG_ITXT_COMPRESSION_zTXt;
        const std::size_t length = international ? text[i].itxt_length : text[i].text_length;
        out.push_back({text[i].key, text[i].text ? std::string(text[i].text, length) : std::string()});
    }
    return true;
}

// A chunk type for messages: its four letters, when they are letters.
std::string chunkName(const unsigned char* type) {
    for (int i = 0; i < 4; ++i)
        if (!std::isalpha(type[i])) return "a damaged";
    return "its " + std::string(reinterpret_cast<const char*>(type), 4);
}

std::uint32_t bigEndian(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The bytes the compressed text in `data` (a zlib stream) unpacks to,
// counted up to a little over `limit`; -1 when the stream is damaged.
long long unpackedSize(const unsigned char* data, std::size_t n, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    std::vector<unsigned char> out(1 << 16);
    long long total = 0;
    int status = Z_OK;
    while (status == Z_OK && static_cast<std::size_t>(total) <= limit) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += static_cast<long long>(out.size() - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends too soon
    }
    inflateEnd(&z);
    return status == Z_STREAM_END || static_cast<std::size_t>(total) > limit ? total : -1;
}

// Checks a text chunk's size: its text, unpacked if compressed, holds at
// most MAX_TEXT_BYTES. Throws std::runtime_error naming `path` otherwise,
// or when the compressed text is damaged.
void checkText(const unsigned char* type, const std::vector<unsigned char>& data, long long offset,
               const std::string& path) {
    const std::string where = chunkName(type) + " chunk at byte " + std::to_string(offset);
    const std::string limit = std::to_string(MAX_TEXT_BYTES) + " bytes";
    if (data.size() > MAX_TEXT_BYTES)
        throw std::runtime_error(path + ": a text chunk is too large: " + where + " holds more than " + limit);
    // Where the compressed text starts: after the keyword and the method
    // byte (zTXt), or after the keyword, flag, method, language and
    // translated keyword when the flag says compressed (iTXt).
    const auto end = data.end();
    auto at = std::find(data.begin(), end, 0);
    std::size_t start = data.size();
    if (std::memcmp(type, "zTXt", 4) == 0 && at != end) {
        start = static_cast<std::size_t>(at - data.begin()) + 2;
    } else if (std::memcmp(type, "iTXt", 4) == 0 && end - at > 3 && at[1] == 1) {
        at = std::find(at + 3, end, 0);                  // end of the language
        if (at != end) at = std::find(at + 1, end, 0);  // end of the translated keyword
        if (at != end) start = static_cast<std::size_t>(at - data.begin()) + 1;
    } else {
        return;  // not compressed
    }
    if (start > data.size()) return;  // malformed: libpng says so
    const long long size = unpackedSize(data.data() + start, data.size() - start, MAX_TEXT_BYTES);
    if (size < 0)
        throw std::runtime_error(path + ": damaged PNG file: the compressed text of " + where + " cannot be unpacked");
    if (static_cast<std::size_t>(size) > MAX_TEXT_BYTES)
        throw std::runtime_error(path + ": a text chunk is too large: " + where + " unpacks to more than " + limit);
}

// Walks the chunks after the signature up to IEND, checking each one's
// length and CRC (the whole file, image data included, without
// decompressing it), and the size of every text chunk wherever it stands.
// Throws std::runtime_error naming `path` and the first fault found.
void checkChunks(std::FILE* file, const std::string& path) {
    std::vector<unsigned char> block(1 << 16);
    std::vector<unsigned char> text;  // a text chunk's data, to check its size
    long long offset = 8;
    const auto readFully = [&](unsigned char* into, std::size_t n) {
        const std::size_t got = std::fread(into, 1, n, file);
        if (got < n && std::ferror(file))
            throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
        return got == n;
    };
    for (;;) {
        unsigned char head[8];
        if (!readFully(head, 8))
            throw std::runtime_error(path + ": truncated PNG file: it ends at byte " + std::to_string(offset) +
                                     ", before its IEND chunk");
        const std::uint32_t length = bigEndian(head);
        if (length > 0x7fffffffu)
            throw std::runtime_error(path + ": damaged PNG file: " + chunkName(head + 4) + " chunk at byte " +
                                     std::to_string(offset) + " has an impossible length");
        const bool isText = std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0 ||
                            std::memcmp(head + 4, "iTXt", 4) == 0;
        text.clear();
        uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, block.size());
            if (!readFully(block.data(), n))
                throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                         " chunk at byte " + std::to_string(offset));
            crc = crc32(crc, block.data(), static_cast<uInt>(n));
            if (isText && text.size() <= MAX_TEXT_BYTES) text.insert(text.end(), block.begin(), block.begin() + n);
            left -= static_cast<std::uint32_t>(n);
        }
        unsigned char stored[4];
        if (!readFully(stored, 4))
            throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        if (bigEndian(stored) != static_cast<std::uint32_t>(crc))
            throw std::runtime_error(path + ": damaged PNG file: bad CRC checksum in " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        if (isText) checkText(head + 4, text, offset, path);
        if (std::memcmp(head + 4, "IEND", 4) == 0) return;
        offset += 12 + static_cast<long long>(length);
    }
}

}  // namespace

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading: only a regular file, and without waiting (a
// named pipe without a writer would hold the reader forever). `bytes` is
// set to its size. Throws std::runtime_error naming the file and the
// reason.
File openRegular(const std::string& path, std::uint64_t& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        if (folder) throw std::runtime_error(path + ": cannot read (" + std::strerror(EISDIR) + ")");
        if (info.st_mode == 0) throw std::runtime_error(path + ": cannot read (" + std::strerror(error) + ")");
        throw std::runtime_error(path + ": cannot read (" +
                                 (S_ISFIFO(info.st_mode)  ? "a named pipe"
                                  : S_ISCHR(info.st_mode) ? "a character device"
                                  : S_ISBLK(info.st_mode) ? "a block device"
                                                          : "a socket") +
                                 ", not a regular file)");
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(path + ": cannot open (" + std::strerror(error) + ")");
    }
    bytes = static_cast<std::uint64_t>(info.st_size);
    return File(file);
}

// Reads the signature and the IHDR chunk from the start of `file`.
PngHeader readHeader(std::FILE* file, const std::string& path, std::uint64_t bytes) {
    unsigned char head[33] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got < sizeof head && std::ferror(file))
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
    if (got == 0) throw std::runtime_error(path + ": not a PNG file: it is empty");
    if (got < 8 || png_sig_cmp(head, 0, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file: it does not start with the PNG signature");
    if (got < sizeof head)
        throw std::runtime_error(path + ": truncated PNG file: it ends at byte " + std::to_string(got) +
                                 ", inside its header");
    if (bigEndian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        throw std::runtime_error(path + ": damaged PNG file: it does not start with its IHDR chunk");
    if (bigEndian(head + 29) != static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), head + 12, 17)))
        throw std::runtime_error(path + ": damaged PNG file: bad CRC checksum in its IHDR chunk at byte 8");
    PngHeader h;
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        throw std::runtime_error(path + ": damaged PNG file: its header gives a size of " + std::to_string(width) +
                                 " x " + std::to_string(height));
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.bitDepth = head[24];
    h.colourType = head[25];
    h.fileBytes = bytes;
    int channels = 0;
    switch (h.colourType) {
        case 0: channels = 1; break;  // grey
        case 2: channels = 3; break;  // RGB
        case 3: channels = 1; break;  // palette
        case 4: channels = 2; break;  // grey and alpha
        case 6: channels = 4; break;  // RGBA
        default:
            throw std::runtime_error(path + ": damaged PNG file: its header gives colour type " +
                                     std::to_string(h.colourType));
    }
    if (h.bitDepth != 1 && h.bitDepth != 2 && h.bitDepth != 4 && h.bitDepth != 8 && h.bitDepth != 16)
        throw std::runtime_error(path + ": damaged PNG file: its header gives bit depth " + std::to_string(h.bitDepth));
    // The fewest bytes the rows can be compressed into: deflate packs at
    // most 258 bytes into 2 bits, 1032 to 1. A file smaller than that
    // cannot hold the picture its header claims, however it was made; it
    // is refused before memory for the picture is taken.
    const std::uint64_t rowBytes = 1 + (static_cast<std::uint64_t>(width) * channels * h.bitDepth + 7) / 8;
    const std::uint64_t rawBytes = rowBytes * height;
    if (bytes < rawBytes / DEFLATE_MAX_RATIO)
        throw std::runtime_error(path + ": truncated PNG file: " + std::to_string(bytes) +
                                 " bytes cannot hold the " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture its header claims");
    return h;
}

}  // namespace

PngHeader readPngHeader(const std::string& path) {
    std::uint64_t bytes = 0;
    const File file = openRegular(path, bytes);
    return readHeader(file.get(), path, bytes);
}

Picture readPng(const std::string& path) {
    std::uint64_t bytes = 0;
    const File file = openRegular(path, bytes);
    readHeader(file.get(), path, bytes);
    std::rewind(file.get());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_stdio(&image, file.get())) {
        image.format = PNG_FORMAT_RGB;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    }
    std::string reason = image.message[0] ? image.message : "not a readable PNG file";
    png_image_free(&image);
    // libpng's word is often only "Read Error": walking the chunks finds
    // the fault and where it is (a file cut short, a bad checksum).
    if (std::fseek(file.get(), 8, SEEK_SET) == 0) {
        std::clearerr(file.get());
        checkChunks(file.get(), path);
        reason = "damaged PNG file: its image data cannot be decoded (" + reason + ")";
    }
    throw std::runtime_error(path + ": " + reason);
}

PngDimensions readPngDimensions(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
    // Signature (8 bytes), IHDR's length and type (8), width and height (8).
    unsigned char head[24];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got < 8 || std::memcmp(head, signature, 8) != 0) throw std::runtime_error(path + ": not a PNG file");
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0)
        throw std::runtime_error(path + ": damaged PNG file: no IHDR chunk at its start");
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw std::runtime_error(path + ": damaged PNG file: its header gives " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
    return {static_cast<int>(width), static_cast<int>(height)};
}

std::vector<PngText> readPngTexts(const std::string& path) {
    Reader r;
    std::uint64_t bytes = 0;
    const File file = openRegular(path, bytes);
    r.file = file.get();
    png_byte signature[8] = {};
    const std::size_t got = std::fread(signature, 1, 8, r.file);
    if (got < 8 && std::ferror(r.file))
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
    if (got == 0) throw std::runtime_error(path + ": not a PNG file: it is empty");
    if (got < 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file: it does not start with the PNG signature");
    checkChunks(r.file, path);
    if (std::fseek(r.file, 8, SEEK_SET) != 0)
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");

    std::vector<PngText> texts;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, readerError, readerWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    const bool ok = r.png && r.info && readTexts(r, texts);
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    if (!ok)
        throw std::runtime_error(path + ": not a readable PNG file (" +
                                 (r.error.empty() ? std::string("out of memory") : r.error) + ")");
    // libpng drops a text chunk it cannot read with a warning ("zTXt: ...");
    // saying so beats a later "no such text".
    for (const std::string& w : r.warnings)
        if (w.rfind("tEXt", 0) == 0 || w.rfind("zTXt", 0) == 0 || w.rfind("iTXt", 0) == 0)
            throw std::runtime_error(path + ": a text chunk is too large or damaged (" + w +
                                     "; texts are limited to " + std::to_string(MAX_TEXT_BYTES) + " bytes)");
    return texts;
}

}  // namespace image_util
