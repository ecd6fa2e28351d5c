/*
 * Writes an RGB PNG file through libpng, asking a callback for one row at a time.
 * writePngWithLibpng holds the file, the libpng structs and the buffers, while encode makes the
 * drawing calls and turns a libpng error, which arrives as a long jump, into false. Success also
 * needs the file to flush and close without error; otherwise it is removed.
 */
#include "libpng_encoder.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

namespace image_util {

namespace {

void silentWarning(png_structp, png_const_charp) {}
// libpng requires that its error handler not return; the jump lands at the setjmp in encode.
[[noreturn]] void silentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything the error path needs, outside the frame that calls setjmp.
struct Writer {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The row buffer and the chunk list belong to the caller, since a long jump back into this
// function must not skip the destructors of vectors made here.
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
        // Borrowed pointers: the strings in texts must stay unchanged while libpng uses them.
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

bool writePngWithLibpng(const std::string& path, int width, int height, const RowSource& rows,
                        const std::vector<PngText>& texts, const PngEncoding& encoding) {
    // Refused before fopen, so a file already at the path is not truncated.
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
    // Buffered bytes may reach the disk only now, so a full disk can first show here or in fclose.
    if (std::fflush(w.file) != 0 || std::ferror(w.file)) ok = false;
    if (std::fclose(w.file) != 0) ok = false;
    if (!ok) {
        const int error = errno;  // the write's reason, not the removal's
        std::remove(path.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace image_util
