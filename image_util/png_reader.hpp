// Reading PNG files: their pixels, and their text chunks after checking
// every chunk (png_chunks.hpp).
#pragma once

#include <string>
#include <vector>

#include "picture.hpp"
#include "png_chunks.hpp"

namespace image_util {

// Reads the PNG at `path` as 8-bit RGB rows (`width * 3` bytes a row; an
// alpha channel is dropped, grey is spread over the three channels).
// Throws std::runtime_error naming the file when it is missing or is not a
// readable PNG.
Picture readPng(const std::string& path);

// Reads the text chunks (tEXt, zTXt, iTXt) before the image data of the
// PNG at `path`, after checking every chunk's length and CRC up to IEND.
// Throws std::runtime_error naming the file and why it cannot be read:
// the system's reason when it cannot be opened or read, empty, not a PNG,
// truncated, a bad CRC checksum (with the chunk and its byte offset), a
// text chunk anywhere in the file that holds or unpacks to more than
// MAX_TEXT_BYTES or whose compressed text is damaged, or libpng's message
// for anything else. Never unpacks more than MAX_TEXT_BYTES of a text.
std::vector<PngText> readPngTexts(const std::string& path);

// The width and height in the header (IHDR) of the PNG at `path`. Throws
// std::runtime_error naming the file when it cannot be read or does not
// begin as a PNG does (signature, then IHDR).
struct PngDimensions {
    int width = 0;
    int height = 0;
};
PngDimensions readPngDimensions(const std::string& path);

}  // namespace image_util
