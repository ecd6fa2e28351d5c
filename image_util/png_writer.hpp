// Writing 8-bit RGB pictures as PNG files.
//
// The files are ordinary compressed PNGs: 8 bits per channel, colour type
// RGB, no interlacing (png_writer.cpp describes the layout). Rows are handed
// to the encoder a band at a time and compressed in strips on every core,
// so a picture need not exist as a whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "progress.hpp"

namespace image_util {

// A tEXt chunk: Latin-1 keyword of 1 to 79 characters, and its text.
struct PngText {
    std::string key;
    std::string text;
};

// Fills `row` (width * 3 bytes) with pixel row `y`; rows are asked for in
// order from 0 to height - 1.
using RowSource = std::function<void(int y, std::uint8_t* row)>;

// Fills rows [y0, y1) into `rgb`, (y1 - y0) * width * 3 bytes, row y0
// first. Bands are asked for in order, top to bottom, from the calling
// thread.
using BandSource = std::function<void(int y0, int y1, std::uint8_t* rgb)>;

// Rows asked of a BandSource at a time, at most: enough to keep every core
// busy on one band, few enough that the encoder can start on a picture's
// first rows while the next are computed. Bands never straddle two strips,
// so wide pictures get shorter bands (see pngStripRows).
inline constexpr int PNG_BAND_ROWS = 64;

// Raw bytes (a filter byte and width * 3 channel bytes a row) that one strip
// of rows holds, at most; see pngStripRows.
inline constexpr int PNG_STRIP_BYTES = 2 << 20;

// Rows compressed as one independent strip in a picture `width` pixels
// wide: as many whole rows as fit in PNG_STRIP_BYTES, at least one. It
// depends on the width alone, never on the processor or the number of
// threads, so the same picture gives the same file everywhere. A picture
// of up to 873 rows 800 pixels wide is a single strip. Never fails.
int pngStripRows(int width);

// The PNG Paeth filter of one row: out[i] = row[i] - paeth(row[i - 3],
// prev[i], prev[i - 3]) (mod 256), with the bytes before the row's start
// taken as 0. `prev` is the row above (zeros for the first row). `bytes`
// is width * 3. The fast version works 32 or 16 bytes at a time (AVX2 or
// SSE2, whichever the processor has); the plain one follows the PNG
// standard's definition line by line and is kept to test it against. Both
// give the same bytes everywhere and never fail.
void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes);
void paethFilterPlain(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes);
// The fast filter at a chosen vector width, for tests: 32 (AVX2, where the
// processor has it, else 16), 16 (SSE2) or 1 (no vectors).
void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes,
                 int vectorBytes);

// zlib's adler32(adler, data, bytes), the checksum of the compressed rows,
// computed a block at a time in vector code. Never fails.
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes);

// How rows are compressed by libpng, for comparing settings: a zlib level
// (0 to 9) and libpng's filter flags (PNG_FILTER_NONE, PNG_FILTER_SUB, ...
// or several, chosen per row). The program's own files are written by the
// strip encoder with the settings defaultPngEncoding() names.
struct PngEncoding {
    int zlibLevel;
    int strategy;  // zlib's Z_DEFAULT_STRATEGY, Z_RLE, ...
    int filters;
};

// The program's encoding; see png_writer.cpp for why.
PngEncoding defaultPngEncoding();

// Writes a width x height RGB PNG to `path`, replacing any file there.
// Returns false when the file cannot be created, encoded or completely
// written; then no file is left at `path`. Never throws for I/O errors; an
// exception from `rows` ends the writing and is passed on, leaving no file.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts = {});
// The same through libpng with another encoding, for measuring the
// alternatives.
bool writePng(const std::string& path, int width, int height, const RowSource& rows,
              const std::vector<PngText>& texts, const PngEncoding& encoding);

// Writes a width x height RGB PNG to `path` from bands of at most
// PNG_BAND_ROWS rows, replacing any file there; a few strips' worth of rows
// are held in memory (about 10 to 30 MB), whatever the picture's height.
// `progress` (when given) is told the rows done before each band after the
// first, and all rows at the end. Throws std::runtime_error naming the
// path and the reason (the system's, for a failed system call) when the
// file cannot be created or written, Cancelled when `progress` asks to
// stop, and std::bad_alloc when the buffers cannot be mapped; whatever is
// thrown, no file is left at `path`. Exceptions from `source` are passed
// on the same way. `stripRows` above 0 replaces pngStripRows(width): the
// window's scratch image, which is one strip by default, is written in two
// so that both cores compress it.
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {}, int stripRows = 0);

// A print resolution for a pHYs chunk: pixels per metre along both axes
// (picture_shape.hpp's pixelsPerMetre makes it from dots per inch). 0
// writes no pHYs chunk, as the files without it always were.
struct PngResolution {
    std::uint32_t pixelsPerMetre = 0;
};

// The same with a pHYs chunk after the header when `resolution` asks for
// one; also throws std::runtime_error when it is above 2^31 - 1.
void writePngBands(const std::string& path, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress = {},
                   int stripRows = 0);

// Pictures in pieces. The compressed data of a picture is a zlib header,
// the raw deflate data of its strips one after another, and the adler-32 of
// all its filtered rows. Runs of strips can therefore be compressed apart,
// by other processes or machines, and framed into the PNG file later: the
// file is byte for byte the one writePngBands writes (with the default
// strips).

// Receives compressed bytes, in order.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t bytes)>;

// The number of strips of pngStripRows(width) rows in a picture `height`
// rows high. Never fails (0 for a height below 1).
int pngStripCount(int width, int height);

// Compresses strips [firstStrip, endStrip) of a width x height picture
// exactly as writePngBands does, handing their raw deflate data to `sink`
// (with the final block when the range ends with the picture's last strip,
// else ending at a byte boundary), and returns the adler-32 of their
// filtered rows. `source` is asked for bands in order: first the single row
// above the range when there is one (the filter reaches into it), then the
// range's rows. `progress` is told the range's rows done. Throws
// std::invalid_argument for a bad size or range, Cancelled when `progress`
// asks to stop, std::bad_alloc when the buffers cannot be mapped, and
// passes on what `source` and `sink` throw.
std::uint32_t compressPngStrips(int width, int height, int firstStrip, int endStrip, const BandSource& source,
                                const ByteSink& sink, const Progress& progress = {});

// zlib's adler32_combine: the adler-32 of two pieces of data one after the
// other, from theirs and the second's length. Never fails.
std::uint32_t adler32Join(std::uint32_t first, std::uint32_t second, std::uint64_t secondBytes);

// Writes a width x height RGB PNG to `path` whose strips' raw deflate data
// `strips` hands to the sink it is given, in order, returning the adler-32
// of all filtered rows; writes the signature, header and texts before, the
// checksum and the end after, replacing any file there. Throws
// std::runtime_error naming the path and the system's reason when the file
// cannot be written, and passes on what `strips` throws; either way no file
// is left at `path`.
void writePngFromStrips(const std::string& path, int width, int height, const std::vector<PngText>& texts,
                        const std::function<std::uint32_t(const ByteSink&)>& strips);
// The same onto the open descriptor `fd` (standard output, a pipe), from
// where it stands: `name` stands for it in messages. The descriptor is
// neither closed nor truncated; after a failure it holds the part written.
void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, const Progress& progress = {});
// The same with a pHYs chunk when `resolution` asks for one.
void writePngBands(int fd, const std::string& name, int width, int height, const BandSource& source,
                   const std::vector<PngText>& texts, PngResolution resolution, const Progress& progress = {});

// The same for a picture held whole in memory (width * 3 bytes a row).
// Returns false, leaving no file, when the file cannot be written.
bool writePng(const std::string& path, int width, int height, const std::uint8_t* rgb,
              const std::vector<PngText>& texts = {});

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
struct Picture;
Picture readPng(const std::string& path);

// The most a text chunk may hold when read, once decompressed: far above
// any text the program writes, far below what a small compressed chunk
// can unpack to.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{1} << 20;

// Reads the text chunks (tEXt, zTXt, iTXt; their text whatever the kind)
// before the image data of the PNG at `path` (a regular file, never waited
// for), after checking every chunk's length and CRC up to IEND.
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
