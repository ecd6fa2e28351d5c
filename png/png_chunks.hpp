// The chunk layer of the PNG files the program writes and reads: the
// signature, chunk framing (length, type, data, CRC-32), the header and text
// chunks, and the walk over a file's chunks that checks them. The writer
// (png_writer.hpp) and the reader (png_reader.hpp) share it; neither frames
// or checks a chunk any other way.
//
// A chunk is: data length (4 bytes, big-endian, at most 2^31 - 1), type
// (4 letters), data, and the CRC-32 of type and data (big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace image_util {

// A tEXt chunk: Latin-1 keyword of 1 to 79 characters, and its text.
struct PngText {
    std::string key;
    std::string text;
};

// The most a text chunk may hold when read, once decompressed: far above
// any text the program writes, far below what a small compressed chunk
// can unpack to.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;

inline constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Appends `v` big-endian. Never fails (but for std::bad_alloc).
void put32(std::vector<std::uint8_t>& out, std::uint32_t v);
// The big-endian number at `p`.
std::uint32_t get32(const unsigned char* p);

// The CRC-32 of a chunk's type and data (the first `n` bytes at `data`,
// type included), computed by the checksum kernels. Never fails.
std::uint32_t chunkCrc(const std::uint8_t* typeAndData, std::size_t n);

// Appends a whole chunk of type `type` (4 letters) holding `n` bytes at
// `data`. Throws std::length_error when n is above 2^31 - 1.
void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n);

// Appends the start of an 8-bit RGB, non-interlaced PNG: the signature, the
// IHDR chunk, a pHYs chunk when `pixelsPerMetre` is above 0 (the same along
// both axes, unit the metre) and one tEXt chunk per text, in order. Throws
// std::runtime_error naming `path` for a size outside 1 .. 2^31 - 1 or a
// text whose key is not 1 to 79 characters or whose key or text holds a
// zero byte, or a print resolution above 2^31 - 1 pixels per metre.
void appendPngHeader(std::vector<std::uint8_t>& out, const std::string& path, int width, int height,
                     const std::vector<PngText>& texts, std::uint32_t pixelsPerMetre = 0);

// Walks the chunks of `file`, positioned just after the signature, up to
// IEND, checking each one's length and CRC (the whole file, image data
// included, without decompressing it), and that every text chunk (tEXt,
// zTXt, iTXt) wherever it stands holds, and unpacks to, at most
// MAX_TEXT_BYTES. Throws std::runtime_error naming `path` and the first
// fault found: the system's reason for a failed read, a truncated file, an
// impossible length, a bad CRC (with the chunk and its byte offset), a text
// chunk too large or whose compressed text is damaged.
void checkChunks(std::FILE* file, const std::string& path);

}  // namespace image_util
