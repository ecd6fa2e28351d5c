/*
 * Builds PNG chunks in memory and checks the chunks of a file being read. For writing,
 * appendPngHeader fills a byte vector with the signature and the chunks that precede the pixels,
 * each passing through appendChunk for its length and CRC. For reading, checkChunks walks the file
 * up to IEND, compares each CRC and hands text chunks to checkText, which bounds their size both
 * as stored and unpacked. Both directions share the CRC routine, and bad input ends in an
 * exception.
 */
#include "png_chunks.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "png_kernels.hpp"

namespace image_util {

// Most significant byte first, as PNG stores its integers: 800 is 0x320 and becomes 0, 0, 3, 32.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// The bytes are widened before the shift: promoted to int instead, a first byte of 128 or more
// would not fit once shifted by 24.
std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint32_t chunkCrc(const std::uint8_t* typeAndData, std::size_t n) { return crc32Update(0, typeAndData, n); }

void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
    if (n > 0x7FFFFFFFu) throw std::length_error("a PNG chunk holds at most 2^31 - 1 bytes");
    put32(out, static_cast<std::uint32_t>(n));
    // An index rather than a pointer, because the insertions below may reallocate the vector. The
    // CRC starts here: it covers the type and the data but not the length, hence n + 4 bytes.
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (n) out.insert(out.end(), data, data + n);
    put32(out, chunkCrc(out.data() + typeAt, n + 4));
}

// `path` serves only the messages. The size is checked before anything is appended, but a bad
// density or text throws with the signature and earlier chunks already in `out`.
void appendPngHeader(std::vector<std::uint8_t>& out, const std::string& path, int width, int height,
                     const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre) {
    if (width < 1 || height < 1)
        throw std::runtime_error(path + ": cannot write a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture");
    out.insert(out.end(), PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    std::vector<std::uint8_t> data;
    put32(data, static_cast<std::uint32_t>(width));
    put32(data, static_cast<std::uint32_t>(height));
    data.insert(data.end(), {8, 2, 0, 0, 0});  // depth, RGB, deflate, filter method 0, not interlaced
    appendChunk(out, "IHDR", data.data(), data.size());
    if (pixelsPerMetre > 0) {
        if (pixelsPerMetre > 0x7FFFFFFF)
            throw std::runtime_error(path + ": " + std::to_string(pixelsPerMetre) + " pixels per metre do not fit a PNG");
        data.clear();
        // Once for each axis: the pixels are square.
        put32(data, pixelsPerMetre);
        put32(data, pixelsPerMetre);
        data.push_back(1);  // the unit is the metre
        appendChunk(out, "pHYs", data.data(), data.size());
    }
    for (const PngText& t : texts) {
        if (t.key.empty() || t.key.size() > 79 || t.key.find('\0') != std::string::npos ||
            t.text.find('\0') != std::string::npos)
            throw std::runtime_error(path + ": text chunk key \"" + t.key.substr(0, 80) +
                                     "\" is not 1 to 79 characters, or key or text holds a zero byte");
        // The first zero byte separates key from text, which is why neither may contain one; the
        // text has no terminator, as the chunk length ends it. Key "Title" with text "Map" gives 5
        // + 1 + 3 = 9 bytes.
        data.assign(t.key.begin(), t.key.end());
        data.push_back(0);
        data.insert(data.end(), t.text.begin(), t.text.end());
        appendChunk(out, "tEXt", data.data(), data.size());
    }
}

namespace {

// A chunk type for messages: its four letters, when they are letters.
std::string chunkName(const unsigned char* type) {
    // The result is worded to stand before " chunk" in a message, and unprintable type bytes never
    // reach it.
    for (int i = 0; i < 4; ++i)
        if (!std::isalpha(type[i])) return "a damaged";
    return "its " + std::string(reinterpret_cast<const char*>(type), 4);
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
    // The output is counted and overwritten, not kept. Stopping past the limit means a tiny stream
    // that unpacks to gigabytes costs at most one 64 KiB buffer beyond `limit`.
    while (status == Z_OK && static_cast<std::size_t>(total) <= limit) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += static_cast<long long>(out.size() - z.avail_out);
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream ends too soon
    }
    inflateEnd(&z);
    // A count over the limit is returned even though the rest of the stream was not examined; the
    // caller refuses it for its size.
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
    // Stays at the end when an iTXt chunk's fields are cut short; the empty stream then counts as
    // damaged.
    std::size_t start = data.size();
    if (std::memcmp(type, "zTXt", 4) == 0 && at != end) {
        // Skips the zero and the method byte: a 5-letter keyword has its zero at 5, so the stream
        // starts at 7.
        start = static_cast<std::size_t>(at - data.begin()) + 2;
    } else if (std::memcmp(type, "iTXt", 4) == 0 && end - at > 3 && at[1] == 1) {
        // at[1] is the flag and at[2] the method, so the language begins at at + 3, which the
        // length test above keeps inside the data.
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

}  // namespace

// The file must stand just after the 8-byte signature, where `offset` starts. On return it stands
// just after IEND, and whatever follows is not read.
void checkChunks(std::FILE* file, const std::string& path) {
    std::vector<unsigned char> block(1 << 16);
    std::vector<unsigned char> text;  // a text chunk's data, to check its size
    long long offset = 8;
    // A short read without a stream error means the file ended: the caller gets false and can say
    // where.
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
        const std::uint32_t length = get32(head);
        if (length > 0x7fffffffu)
            throw std::runtime_error(path + ": damaged PNG file: " + chunkName(head + 4) + " chunk at byte " +
                                     std::to_string(offset) + " has an impossible length");
        const bool isText = std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0 ||
                            std::memcmp(head + 4, "iTXt", 4) == 0;
        text.clear();
        std::uint32_t crc = crc32Update(0, head + 4, 4);
        // Going block by block keeps a declared length from sizing any allocation: 150000 bytes
        // are read as 65536, 65536 and 18928.
        for (std::uint32_t left = length; left > 0;) {
            const std::size_t n = std::min<std::size_t>(left, block.size());
            if (!readFully(block.data(), n))
                throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                         " chunk at byte " + std::to_string(offset));
            crc = crc32Update(crc, block.data(), n);
            // Once over the limit, the rest is only checksummed; what was kept is already enough
            // for checkText to refuse the chunk.
            if (isText && text.size() <= MAX_TEXT_BYTES) text.insert(text.end(), block.begin(), block.begin() + n);
            left -= static_cast<std::uint32_t>(n);
        }
        unsigned char stored[4];
        if (!readFully(stored, 4))
            throw std::runtime_error(path + ": truncated PNG file: it ends inside " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        if (get32(stored) != crc)
            throw std::runtime_error(path + ": damaged PNG file: bad CRC checksum in " + chunkName(head + 4) +
                                     " chunk at byte " + std::to_string(offset));
        // Comes after the CRC comparison, so a corrupted chunk is reported as such before its text
        // is unpacked.
        if (isText) checkText(head + 4, text, offset, path);
        if (std::memcmp(head + 4, "IEND", 4) == 0) return;
        // Length, type and CRC take 4 bytes each: IHDR at 8 with 13 bytes of data puts the next
        // chunk at 33.
        offset += 12 + static_cast<long long>(length);
    }
}

}  // namespace image_util
