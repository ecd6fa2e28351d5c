// An atlas of seeds: every seed New Image can draw, judged in bulk.
//
// New Image draws seeds k / 10000 for k from 10000 to 999999 and passes
// over those whose 800 x 800 picture of the full window is too plain (its
// PNG file is PLAIN_PICTURE_BYTES or smaller). The atlas judges a range of
// them the same way and says more of each, one CSV line per seed:
//
//   seed,plain,png_bytes,mean_r,mean_g,mean_b,entropy_bits
//   62.9,no,190211,101.2345,...
//
//   seed          NumberText of k / 10000
//   plain         "yes" when New Image would pass it over, else "no"
//   png_bytes     the size of the picture's PNG file as New Image counts it
//                 (the program's encoding, no text chunks)
//   mean_r/g/b    the mean of each channel over the picture, 4 decimals
//   entropy_bits  the Shannon entropy, in bits (0 to 6), of the picture's
//                 colours in 64 bins (the top two bits of each channel),
//                 6 decimals
//
// Every value comes from integer pixel counts and fixed formatting, so a
// range judged in one run and the same seeds judged in shards on other
// machines give the same lines. The seeds of a range are judged in
// parallel, one seed per core, each rendered on its own thread; lines are
// written in seed order, each as soon as it and the lines before it are
// done, so that a run cut short keeps what it judged.
//
// A run resumes: the lines already in the CSV for the range's first seeds,
// in order and each exactly as this program writes it, are kept, and so is
// every thumbnail already there that is a complete PNG (every chunk's CRC
// up to IEND) of the right size with its view's text chunks. Only what is
// missing is rendered, and the files end as a fresh run writes them.
//
// Thumbnails are rendered a band of rows at a time into the PNG writer, so
// a seed's thumbnail, however large, never exists whole in memory; a run
// holds at most ATLAS_MEMORY_BYTES whatever the thumbnails' size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "progress.hpp"
#include "render.hpp"

namespace image_util {

// The first k and one past the last that New Image draws seeds from.
inline constexpr int FIRST_SEED_K = 10000;
inline constexpr int END_SEED_K = 1000000;
// The side of the picture New Image judges: the window's display size.
inline constexpr int ATLAS_PICTURE_SIZE = 800;
// The most memory an atlas run holds, at any thumbnail size up to
// MAX_PICTURE_SIZE and on any number of cores: per core the judged picture
// (1.9 MB) and a PNG writer's few strips and bands (a few tens of MB at
// 16384 pixels a side). bench/memory_bench.sh measures it.
inline constexpr std::size_t ATLAS_MEMORY_BYTES = std::size_t{200} << 20;

// Seeds k / 10000 for k in [first, end).
struct SeedRange {
    int first = 0, end = 0;
    bool empty() const { return end <= first; }
};

// Reads "A:B" with FIRST_SEED_K <= A < B <= END_SEED_K. Throws
// std::runtime_error naming the text and what is wrong with it.
SeedRange parseSeedRange(const std::string& text);

// What the atlas says of one seed.
struct SeedJudgement {
    double seed = 0;
    bool plain = false;
    std::size_t pngBytes = 0;
    double mean[3] = {0, 0, 0};
    double entropyBits = 0;
};

// Judges a rendered picture of `seed`. Throws std::runtime_error for an
// empty picture or when libpng fails.
SeedJudgement judgePicture(double seed, const Picture& picture);

// The CSV's first line (without "\n") and a seed's line (with it).
std::string atlasCsvHeader();
std::string atlasCsvLine(const SeedJudgement& judgement);

// The judgement a CSV line (without its "\n") gives for `seed`: only a
// line that atlasCsvLine writes, byte for byte, for that seed and values
// it can have; nullopt for anything else. Never fails.
std::optional<SeedJudgement> parseAtlasCsvLine(const std::string& line, double seed);

// The atlas file of a range: "seeds_AAAAAAA-BBBBBBB.csv", both numbers
// seven digits wide so that names sort in seed order.
std::string atlasFileName(const SeedRange& range);

// What a run of writeAtlas did: lines written and kept, thumbnails made and
// kept.
struct AtlasRun {
    long long judged = 0, linesKept = 0;
    long long thumbsMade = 0, thumbsKept = 0;
};

// Judges the seeds of `range` on every core into the CSV at `csvPath`
// (header, then a line per seed), written in place: the lines already
// there for the range's first seeds are kept (see the top of this file),
// anything after them is cut off, and each new line is appended as soon as
// the lines before it are. With `thumbs` above 0 also writes each seed's
// picture of the full window at thumbs x thumbs into the folder `thumbDir`
// as NumberText(seed).png, with its view's text chunks, unless a complete
// one is there: the file quorvane-render --seed SEED --size N -o writes,
// each through writeReplacing. `progress` counts seeds. Throws
// std::runtime_error naming the file and the reason when a file cannot be
// read or written (something other than a regular file at `csvPath`
// included), Cancelled when `progress` asks to stop, std::bad_alloc when
// out of memory; what was written stays: the CSV's lines in seed order,
// each whole, and whole thumbnails.
AtlasRun writeAtlas(const std::string& csvPath, const SeedRange& range, int thumbs, const std::string& thumbDir,
                    const Progress& progress = {});

}  // namespace image_util
