// A deflate writer made for Paeth-filtered picture rows.
//
// Filtered rows of the program's pictures are mostly small values with runs
// of one repeated byte (flat areas, smooth gradients), and rarely repeat
// anything further back. This writer looks for exactly that, as zlib's
// run-length strategy does: at each position either a literal byte, or a
// run of 3 to 258 bytes repeating the byte before (a match at distance 1).
// Runs are found 32 bytes at a time in vector code (findRun). The input is
// cut into blocks (see BLOCK_SYMBOLS), each with its own dynamic Huffman
// code; a block whose coded size would pass its stored size is written
// stored instead, so the output never grows beyond the input plus 5 bytes
// per 64 KiB and a few more.
//
// The output is raw deflate (RFC 1951) with no zlib header or checksum.
// Matches never reach back before `data`, so independently compressed
// pieces can be joined: every piece but the last ends with an empty stored
// block (a sync point, byte-aligned, blocks left open), and the last with
// an empty final block. The bytes depend on the input alone: not on the
// processor's instruction set level (every level finds the same runs) or
// on threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa.hpp"

namespace image_util {

// A block ends after BLOCK_SYMBOLS symbols (literals and runs) or
// RUN_BLOCK_BYTES input bytes, whichever comes first (a run that starts
// inside may end past it). Smaller blocks follow the rows' statistics more
// closely but pay for a code table (60 to 100 bytes) more often. Measured on
// the 12 benchmark seeds at 2560 (quorvane-bench --encoders): 64 Ki symbols
// gave the smallest total and at most 1 % more than zlib's one stream on
// any seed; limiting blocks by input bytes alone (256 KiB) cost flat
// pictures 5 % (a table every 256 KiB of runs). One less than 64 Ki, so
// that a block of literals alone, written stored, is one stored block. The
// byte limit, sixteen of the largest stored blocks, only bounds a block of
// long runs.
inline constexpr std::size_t BLOCK_SYMBOLS = 65535;
inline constexpr std::size_t RUN_BLOCK_BYTES = 16 * 65535;

// The most runDeflate writes for `n` input bytes: stored size, that is n
// plus 5 bytes a stored block of at most 65535 bytes (a block cut where a
// run ends may need one more of them), plus the end marks.
std::size_t runDeflateBound(std::size_t n);

// Compresses data[0, n) into `out`, which has room for runDeflateBound(n)
// bytes, and returns the bytes written. `last` ends the deflate stream
// with a final block; otherwise the output ends at a byte boundary with
// the stream open, for the next piece to follow directly. Runs are found
// with the kernels of `isa` (by default the chosen level). Never fails.
std::size_t runDeflate(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out);
std::size_t runDeflate(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out, Isa isa);

}  // namespace image_util
