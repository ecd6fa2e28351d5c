/*
 * Reads a PNG at increasing depth: its size, its checked header, its text chunks or its pixels,
 * and compares a finished file with what was asked for. The path is opened through openRegular,
 * and a failure becomes a std::runtime_error that begins with the path; pngComplete builds on two
 * of the other readers and turns that exception into false. One FILE passes from step to step, so
 * its position matters: the decoder needs it at the start, the chunk walk and the text reader at
 * byte 8, just past the signature.
 */
#include "png_reader.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace image_util {

namespace {

// What the reader was told by libpng, outside the frame that calls setjmp.
struct Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Still empty after a failure when libpng gave no message, which readPngTexts reports as being
    // out of memory.
    std::string error;                 // libpng's error message
    std::vector<std::string> warnings;  // and its warnings
};

// libpng requires its error handler not to return. The message is copied first, because the jump
// abandons libpng's frames and lands in readTexts, which then returns false.
void readerError(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void readerWarning(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->warnings.push_back(message);
}

// Copies the texts into `out`; false means libpng raised an error. The libpng calls all come
// before the loop, while no local object with a destructor is alive, so a longjmp skips no
// destructor here. A libpng call added inside the loop could break that.
bool readTexts(Reader& r, std::vector<PngText>& out) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, r.file);
    // The caller has left the file just past the signature; without this libpng would look for
    // those bytes again.
    png_set_sig_bytes(r.png, 8);
    // By default libpng only warns of a bad CRC in an ancillary chunk, such as a text, and drops
    // the chunk.
    png_set_crc_action(r.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // A text over this limit does not end the read: libpng warns and leaves it out, and
    // readPngTexts throws because of the warning.
    png_set_chunk_malloc_max(r.png, MAX_TEXT_BYTES);
    png_read_info(r.png, r.info);
    png_textp text = nullptr;
    int count = 0;
    // The array belongs to `info` and is freed with it in readPngTexts, so the loop copies each
    // entry.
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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for reading: only a regular file, and without waiting (a
// named pipe without a writer would hold the reader forever). `bytes` is
// set to its size. Throws std::runtime_error naming the file and the
// reason.
File openRegular(const std::string& path, std::uint64_t& bytes) {
    // O_NONBLOCK lets the open of a pipe return at once, so that the type check below can refuse
    // it; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(path + ": cannot open (" + std::strerror(errno) + ")");
    // Zeroed so that st_mode reads 0 after a failed fstat, which the branches below use to tell
    // that from a wrong file type.
    struct stat info {};
    // Examines the descriptor, not the path, so the answer holds for the file actually opened even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Saved before close, which may overwrite errno.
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
    // Once this succeeds the stream owns the descriptor, and fclose closes both.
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
    // 8 bytes of signature, then IHDR: length at 8, type at 12, 13 bytes of data at 16, CRC at 29.
    unsigned char head[33] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    if (got < sizeof head && std::ferror(file))
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");
    if (got == 0) throw std::runtime_error(path + ": not a PNG file: it is empty");
    // The signature is judged before the length: 20 bytes of plain text are not a PNG, while the
    // first 20 bytes of a real one are truncated at byte 20.
    if (got < 8 || std::memcmp(head, PNG_SIGNATURE, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file: it does not start with the PNG signature");
    if (got < sizeof head)
        throw std::runtime_error(path + ": truncated PNG file: it ends at byte " + std::to_string(got) +
                                 ", inside its header");
    if (get32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        throw std::runtime_error(path + ": damaged PNG file: it does not start with its IHDR chunk");
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes from offset 12.
    if (get32(head + 29) != chunkCrc(head + 12, 17))
        throw std::runtime_error(path + ": damaged PNG file: bad CRC checksum in its IHDR chunk at byte 8");
    PngHeader h;
    const std::uint32_t width = get32(head + 16), height = get32(head + 20);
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
    // For 10000 x 10000 pixels of 8-bit RGB a row is 1 + 30000 bytes and the whole 300010000, so a
    // file under 300010000 / 1032 = 290707 bytes is refused. The division rounds down, in the
    // file's favour.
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
    // readHeader has consumed 33 bytes, and libpng has to start at the signature.
    std::rewind(file.get());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (png_image_begin_read_from_stdio(&image, file.get())) {
        // Has to stand between the two libpng calls: begin sets the file's own format, finish
        // converts to the one found here, and PNG_IMAGE_SIZE depends on it.
        image.format = PNG_FORMAT_RGB;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    }
    std::string reason = image.message[0] ? image.message : "not a readable PNG file";
    // Does nothing if libpng has already released the image itself.
    png_image_free(&image);
    // libpng's word is often only "Read Error": walking the chunks finds
    // the fault and where it is (a file cut short, a bad checksum).
    if (std::fseek(file.get(), 8, SEEK_SET) == 0) {
        std::clearerr(file.get());
        checkChunks(file.get(), path);
        // Reached only when checkChunks did not throw, so libpng's own message is the best reason
        // left.
        reason = "damaged PNG file: its image data cannot be decoded (" + reason + ")";
    }
    throw std::runtime_error(path + ": " + reason);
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
    if (got < 8 || std::memcmp(signature, PNG_SIGNATURE, 8) != 0)
        throw std::runtime_error(path + ": not a PNG file: it does not start with the PNG signature");
    // Goes first so that a damaged chunk is reported with its place in the file. It starts at byte
    // 8, where reading the signature stopped, and moves the position, hence the seek below.
    checkChunks(r.file, path);
    if (std::fseek(r.file, 8, SEEK_SET) != 0)
        throw std::runtime_error(path + ": cannot read (" + std::strerror(errno) + ")");

    std::vector<PngText> texts;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, readerError, readerWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    const bool ok = r.png && r.info && readTexts(r, texts);
    // Runs whether or not the read worked, and accepts null pointers. The texts, error and
    // warnings are copies that outlive it.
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

// A lighter look than readHeader: the IHDR's CRC, bit depth and colour type are not checked, nor
// is the file's size against the picture's.
PngDimensions readPngDimensions(const std::string& path) {
    std::uint64_t bytes = 0;
    const File file = openRegular(path, bytes);
    // Signature (8 bytes), IHDR's length and type (8), width and height (8).
    unsigned char head[24];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (got < 8 || std::memcmp(head, PNG_SIGNATURE, 8) != 0) throw std::runtime_error(path + ": not a PNG file");
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0)
        throw std::runtime_error(path + ": damaged PNG file: no IHDR chunk at its start");
    const std::uint32_t width = get32(head + 16), height = get32(head + 20);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        throw std::runtime_error(path + ": damaged PNG file: its header gives " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
    return {static_cast<int>(width), static_cast<int>(height)};
}

bool pngComplete(const std::string& path, int width, int height, const std::vector<PngText>& texts) {
    struct stat there {};
    if (::stat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return false;
    try {
        // The cheap test comes first: 33 bytes can rule a file out before its chunks are walked.
        const PngHeader header = readPngHeader(path);
        if (header.width != width || header.height != height || header.bitDepth != 8 || header.colourType != 2)
            return false;
        const std::vector<PngText> found = readPngTexts(path);  // checks every chunk
        // Equal counts also keep `found[i]` in range below.
        if (found.size() != texts.size()) return false;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (found[i].key != texts[i].key || found[i].text != texts[i].text) return false;
        return true;
    } catch (const std::runtime_error&) {
        // Damaged, cut short or gone since the stat: each counts as not complete.
        return false;
    }
}

}  // namespace image_util
