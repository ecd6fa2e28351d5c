// The PNG encoder's inner loops: the Paeth row filter, the Adler-32 of the
// zlib stream, the CRC-32 of chunks, and the deflate writer's search for
// runs. Each is built once per instruction set level (isa.hpp) from one
// source, png_kernels_level.cpp, and chosen as the engine's kernels are: by
// chosenIsa(), that is the widest level this processor runs or the one
// QUORVANE_ISA names. Every level computes the same bytes; the level only
// decides speed. Plain versions, written from the definitions, are kept
// beside the fast ones to test them against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa.hpp"

namespace image_util {

// The PNG Paeth filter of one row: out[i] = row[i] - paeth(row[i - 3],
// prev[i], prev[i - 3]) (mod 256), with the bytes before the row's start
// taken as 0. `prev` is the row above (zeros for the first row). `bytes`
// is width * 3. Never fails. The plain version follows the PNG standard's
// definition line by line.
void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes);
void paethFilter(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes, Isa isa);
void paethFilterPlain(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes);

// zlib's adler32(adler, data, bytes): the checksum of a zlib stream's
// data, continued from `adler` (1 for none yet). Never fails.
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes);
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes, Isa isa);
std::uint32_t adler32Plain(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes);
// The Adler-32 of data A followed by data B, from that of A, that of B and
// B's length (zlib's adler32_combine). Never fails.
std::uint32_t adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t bytesB);

// zlib's crc32(crc, data, bytes): the PNG chunk checksum, continued from
// `crc` (0 for none yet). Never fails.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes);
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes, Isa isa);
std::uint32_t crc32Plain(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes);

// The deflate writer's run search: the first position p in [from, end) at
// which a run of at least 3 bytes repeating the byte before it starts
// (data[p - 1] == data[p] == data[p + 1] == data[p + 2], all before `end`),
// or `end` when there is none. Needs from >= 1. Never fails.
std::size_t findRun(const std::uint8_t* data, std::size_t from, std::size_t end);
std::size_t findRun(const std::uint8_t* data, std::size_t from, std::size_t end, Isa isa);
std::size_t findRunPlain(const std::uint8_t* data, std::size_t from, std::size_t end);

namespace png_kernels {

struct Table {
    // Bytes [3, bytes) of the Paeth filter: the first pixel is done by the
    // caller.
    void (*paeth)(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes);
    std::uint32_t (*adler32)(std::uint32_t adler, const std::uint8_t* data, std::size_t bytes);
    std::uint32_t (*crc32)(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes);
    std::size_t (*findRun)(const std::uint8_t* data, std::size_t from, std::size_t end);
};

const Table& baselineTable();
const Table& avx2Table();
const Table& avx512Table();

// The table for `isa`. Throws std::runtime_error when this processor lacks
// it.
const Table& tableFor(Isa isa);

}  // namespace png_kernels

}  // namespace image_util
