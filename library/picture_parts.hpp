// Giant pictures made in parts, by several processes or machines, and
// joined into the PNG file one process would write, byte for byte.
//
// Part I of K (0 <= I < K) holds a run of whole strips of the encoder
// (png_writer.hpp): strips [I * S / K, (I + 1) * S / K) of the picture's S
// strips, so what a part holds depends on the picture's width and the part
// count alone. A part is compressed once; the join only copies the parts'
// compressed data one after the other into IDAT chunks and joins their
// adler-32 checksums, so it takes the time of copying the data.
//
// A part file is a header of text lines, then the part's raw deflate data:
//
//   Quorvane picture part 1          format line: these words and a version
//   Seed: 62.9                       the picture: seed (NumberText),
//   Window: 0.0,0.0,9.0,9.0          window (R1,C1,R2,C2, NumberTexts),
//   Size: 1200                       side in pixels,
//   Thresholded: no                  "yes" or "no",
//   Supersample: 1                   1 to MAX_SUPERSAMPLE
//   Part: 0/3                        I/K
//   Rows: 0-582                      the rows it holds, first to end
//   Strips: 0-1                      the strips it holds, first to end
//   Data bytes: 00000000000000123456 the deflate data's length, 20 digits
//   Adler-32: 1a2b3c4d               of the part's filtered rows, 8 hex digits
//   CRC-32: 5e6f7a8b                 of the deflate data, 8 hex digits
//   (an empty line)
//   the deflate data
//
// Every line ends with a single "\n". The numbers written after the data
// have fixed widths, so the header is written first and rewritten in place
// once they are known. The CRC-32 lets the join tell a damaged or cut part
// from a good one before its output is complete.
#pragma once

#include <cstdint>
#include <string>

#include "progress.hpp"
#include "random.hpp"
#include "view_texts.hpp"

namespace image_util {

// Which part of how many.
struct PartIndex {
    int index = 0;  // 0 to count - 1
    int count = 1;
};

// Reads "I/K": whole numbers, 0 <= I < K. Throws std::runtime_error naming
// the text and what is wrong with it.
PartIndex parsePartIndex(const std::string& text);

// What part `part` of a size x size picture holds.
struct PartSpan {
    int firstStrip = 0, endStrip = 0;  // strips [firstStrip, endStrip)
    int firstRow = 0, endRow = 0;      // rows [firstRow, endRow)
};

// The strips and rows of part `part` of a size x size picture. Throws
// std::runtime_error when the picture has fewer strips than `part.count`
// (a part would hold nothing), naming the size and the most parts it takes.
PartSpan partSpan(int size, const PartIndex& part);

// Renders part `part` of the picture `view` (seed, window, size, supersample,
// thresholding) and writes it as a part file to `path`, which must be a
// file that write can create or truncate (use writeReplacing to replace one
// safely). Re-seeds `rng` from the seed. `progress` counts the part's rows.
// Throws std::runtime_error naming `path` and the reason (the system's for a
// failed system call), the errors of partSpan, Cancelled when `progress`
// asks to stop, std::bad_alloc when out of memory; whatever it throws, no
// file is left at `path`.
void writePicturePart(const std::string& path, const View& view, const PartIndex& part, Mt19937& rng,
                      const Progress& progress = {});

// The picture and part a part file holds, read from its header.
struct PartHeader {
    View view;
    PartIndex part;
    PartSpan span;
    std::uint64_t dataBytes = 0;
    std::uint32_t adler = 1, crc = 0;
    std::uint64_t dataOffset = 0;  // where the deflate data starts in the file
    std::uint64_t device = 0, inode = 0;  // the file read
};

// Reads the header of the part file at `path` and checks it against itself
// and the file: the format line, every key in order, values in range, the
// rows and strips that the part index gives, and a file length that is the
// header's plus the data's. Throws std::runtime_error naming `path` and the
// first fault: cannot be read, not a part file (another kind of file), a
// damaged header (which line and why), or cut short / too long.
PartHeader readPartHeader(const std::string& path);

// Joins the part files in the folder `dir` into the PNG file `path` (which
// write can create or truncate; use writeReplacing to replace one safely):
// the same file, byte for byte, as one process writing the whole picture
// with quorvane-render. Every entry of `dir` whose name does not start
// with "." must be a part file of one picture with one part count, each
// part exactly once. Before anything is written it throws
// std::runtime_error naming the first offending file in name order (or
// `dir`): a file that is not a part, a part of another picture or of
// another count than the first file's, a second file for a part; or naming
// the first part that is missing; an empty folder or one that cannot be
// read. While copying it checks each part's data against its CRC-32 and
// throws naming the part when it differs. `progress` counts the parts
// copied. On any failure no file is left at `path`.
void joinPictureParts(const std::string& dir, const std::string& path, const Progress& progress = {});

}  // namespace image_util
