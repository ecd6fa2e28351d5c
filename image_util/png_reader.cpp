/*
 * Reads a PNG at three depths, and reports failures as std::runtime_error with the path in front.
 * Pixels come through libpng's simplified interface, which opens the file itself. Texts need two
 * passes over one open file: checkChunks goes through the chunks first, then the file is set back
 * to byte 8 and libpng's callback interface collects the texts, with Reader carrying its messages
 * out. Dimensions come from the first 24 bytes alone, without libpng.
 */
#include "png_reader.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace image_util {

namespace {

// What the reader was told by libpng, outside the frame that calls setjmp.
struct Reader {
    // Borrowed: readPngTexts closes it through its Closer, not through this struct.
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;                 // libpng's error message
    std::vector<std::string> warnings;  // and its warnings
};

// libpng does not allow an error handler to return. The message is copied first, because the jump
// abandons the libpng frames that may hold it; control then resumes at the setjmp in readTexts.
void readerError(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Returning lets libpng read on, so the warnings are kept for readPngTexts to judge once the
// reading is over.
void readerWarning(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->warnings.push_back(message);
}

bool readTexts(Reader& r, std::vector<PngText>& out) {
    // Must come before the other libpng calls here, since an error in any of them jumps back to
    // this line and makes the function return false.
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    // The caller has already read the 8 signature bytes, so libpng must expect a chunk header
    // next.
    png_set_sig_bytes(r.png, 8);
    // By default libpng only warns about a bad CRC in an ancillary chunk, such as a text, and
    // drops the chunk; this makes it an error.
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // Has to be set before png_read_info, which is where the text chunks are read and unpacked.
    png_set_chunk_malloc_max(r.png, MAX_TEXT_BYTES);
    png_read_info(r.png, r.info);
    png_textp text = nullptr;
    int count = 0;
    // The array belongs to the info struct and is freed with it, so the texts are copied out
    // below. Without texts, count stays 0.
    png_get_text(r.png, r.info, &text, &count);
    for (int i = 0; i < count; ++i) out.push_back({text[i].key, std::string(text[i].text, text[i].text_length)});
    return true;
}

}  // namespace

Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_file(&image, path.c_str())) {
        // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: 100 x 50
        // pixels in RGB take 15000 bytes.
        image.format = PNG_FORMAT_RGB;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        // The row stride of 0 asks for rows packed without padding. png_image_finish_read releases
        // libpng's state itself, so the early return leaks nothing.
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
    // Closes the file on every way out, including the throws below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{r.file};
    png_byte signature[8] = {};
    const std::size_t got = std::fread(signature, 1, 8, r.file);
    if (got < 8 && std::ferror(r.file))
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
    if (got == 0) throw std::runtime_error(path + ": not a PNG file: it is empty");
    if (got < 8 || std::memcmp(signature, PNG_SIGNATURE, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file: it does not start with the PNG signature");
    checkChunks(r.file, path);
    // checkChunks has moved the file position on; byte 8 is where readTexts tells libpng that
    // reading starts.
    if (std::fseek(r.file, 8, SEEK_SET) != 0)
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");

    std::vector<PngText> texts;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, readerError, readerWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    const bool ok = r.png && r.info && readTexts(r, texts);
    // Runs before either throw below, so libpng's structs are freed on failure too; it accepts
    // null pointers from a failed creation.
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

PngDimensions readPngDimensions(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
    // Signature (8 bytes), IHDR's length and type (8), width and height (8).
    unsigned char head[24];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    // Closed before the checks, so none of their throws can leak the file.
    std::fclose(file);
    if (got < 8 || std::memcmp(head, PNG_SIGNATURE, 8) != 0) throw std::runtime_error(path + ": not a PNG file");
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0)
        throw std::runtime_error(path + ": damaged PNG file: no IHDR chunk at its start");
    const std::uint32_t width = get32(head + 16), height = get32(head + 20);
    // 0x7FFFFFFF is the largest side PNG allows and also the largest int, so the casts below keep
    // the value.
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw std::runtime_error(path + ": damaged PNG file: its header gives " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
    return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace image_util
