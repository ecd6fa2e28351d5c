#include "png_writer.hpp"

#include "render.hpp"

#include <png.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <algorithm>
#include <stdexcept>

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
              const std::vector<PngText>& texts) {
    return writePng(path, width, height, rows, texts, defaultPngEncoding());
}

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

void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress) {
    if (width < 1 || height < 1)
        throw std::runtime_error(path + ": cannot write a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture");
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> band(stride * static_cast<std::size_t>(std::min(PNG_BAND_ROWS, height)));
    int bandStart = 0, bandEnd = 0;  // rows held in `band`
    std::exception_ptr failure;      // from the source or the progress, raised after cleaning up
    bool stopped = false;
    const auto rows = [&](int y, std::uint8_t* row) {
        if (failure || stopped) return;  // the rest of the file is thrown away
        if (y >= bandEnd) {
            if (progress && y > 0 && !progress(y, height)) {
                stopped = true;
                return;
            }
            bandStart = y;
            bandEnd = std::min(height, y + PNG_BAND_ROWS);
            try {
                source(bandStart, bandEnd, band.data());
            } catch (...) {
                failure = std::current_exception();
                return;
            }
        }
        std::memcpy(row, band.data() + stride * static_cast<std::size_t>(y - bandStart), stride);
    };
    errno = 0;
    const bool ok = writePng(path, width, height, rows, texts);
    const int error = errno;
    if (failure || stopped) {
        std::remove(path.c_str());
        if (failure) std::rethrow_exception(failure);
        throw Cancelled();
    }
    if (!ok)
        throw std::runtime_error(path + ": cannot write the picture" +
                                 (error ? std::string(" (") + std::strerror(error) + ")" : std::string()));
    if (progress) progress(height, height);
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
    for (int i = 0; i < count; ++i) out.push_back({text[i].key, std::string(text[i].text, text[i].text_length)});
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

// Walks the chunks after the signature up to IEND, checking each one's
// length and CRC: the whole file, image data included, without
// decompressing anything. Throws std::runtime_error naming `path` and the
// first fault found.
void checkChunks(std::FILE* file, const std::string& path) {
    std::vector<unsigned char> block(1 << 16);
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
        uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, block.size());
            if (!readFully(block.data(), n))
                throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                         " chunk at byte " + std::to_string(offset));
            crc = crc32(crc, block.data(), static_cast<uInt>(n));
            left -= static_cast<std::uint32_t>(n);
        }
        unsigned char stored[4];
        if (!readFully(stored, 4))
            throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        if (bigEndian(stored) != static_cast<std::uint32_t>(crc))
            throw std::runtime_error(path + ": damaged PNG file: bad CRC checksum in " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        if (std::memcmp(head + 4, "IEND", 4) == 0) return;
        offset += 12 + static_cast<long long>(length);
    }
}

}  // namespace

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        image.format = PNG_FORMAT_RGB;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    }
    const std::string reason = image.message[0] ? image.message : "not a readable PNG file";
    png_image_free(&image);
    throw std::runtime_error(path + ": " + reason);
}

std::vector<PngText> readPngTexts(const std::string& path) {
    Reader r;
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{r.file};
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
