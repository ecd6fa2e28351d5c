// Reading PNG files: their pixels, and their text chunks after checking
// every chunk (png_chunks.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.hpp"
#include "png_chunks.hpp"

namespace image_util {

// What the start of a PNG file says, and the file's size.
struct PngHeader {
    int width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::uint64_t fileBytes = 0;
};

// Deflate's best: 258 bytes in 2 bits. No PNG file is smaller than its
// rows' bytes divided by this.
inline constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// Reads the signature and the header (IHDR) of the PNG at `path`, 33
// bytes, without decoding anything. Only a regular file is read, and never
// waited for. Throws std::runtime_error naming the file and the reason:
// the system's when it cannot be opened, a folder, a pipe or a device,
// empty, not a PNG, a damaged header (its CRC, a size of 0 or beyond
// 2^31 - 1, an unknown colour type or bit depth), or a file too small to
// hold the picture its header claims (see DEFLATE_MAX_RATIO).
PngHeader readPngHeader(const std::string& path);

// Reads the PNG at `path` as 8-bit RGB rows (`width * 3` bytes a row; an
// alpha channel is dropped, grey is spread over the three channels).
// Checks the header first (readPngHeader): no memory is taken for a
// picture that the file cannot hold. Throws std::runtime_error naming the
// file and the reason: those of readPngHeader, then the fault in the
// chunks (truncated at a byte, a bad CRC in a chunk) or libpng's reason.
Picture readPng(const std::string& path);

// Reads the text chunks (tEXt, zTXt, iTXt; their text whatever the kind)
// before the image data of the PNG at `path` (a regular file, never waited
// for), after checking every chunk's length and CRC up to IEND.
// Throws std::runtime_error naming the file and why it cannot be read:
// the system's reason when it cannot be opened or read, a folder, a pipe
// or a device, empty, not a PNG, truncated, a bad CRC checksum (with the
// chunk and its byte offset), a text chunk anywhere in the file that holds
// or unpacks to more than MAX_TEXT_BYTES or whose compressed text is
// damaged, or libpng's message for anything else. Never unpacks more than
// MAX_TEXT_BYTES of a text.
std::vector<PngText> readPngTexts(const std::string& path);

// The width and height in the header (IHDR) of the PNG at `path`. Throws
// std::runtime_error naming the file when it cannot be read or does not
// begin as a PNG does (signature, then IHDR).
struct PngDimensions {
    int width = 0;
    int height = 0;
};
PngDimensions readPngDimensions(const std::string& path);

// True when `path` is a regular file holding a whole 8-bit RGB PNG of
// `width` x `height` pixels whose text chunks are exactly `texts`, in
// order: every chunk read with its CRC, up to IEND. What an output that
// goes on from where it stopped keeps. Never fails.
bool pngComplete(const std::string& path, int width, int height, const std::vector<PngText>& texts);

}  // namespace image_util
