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
// written in seed order.
#pragma once

#include <string>

#include "progress.hpp"
#include "render.hpp"

namespace image_util {

// The first k and one past the last that New Image draws seeds from.
inline constexpr int FIRST_SEED_K = 10000;
inline constexpr int END_SEED_K = 1000000;
// The side of the picture New Image judges: the window's display size.
inline constexpr int ATLAS_PICTURE_SIZE = 800;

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

// The atlas file of a range: "seeds_AAAAAAA-BBBBBBB.csv", both numbers
// seven digits wide so that names sort in seed order.
std::string atlasFileName(const SeedRange& range);

// Judges every seed of `range` on every core and writes the CSV (header,
// then a line per seed) to `csvPath`, which write can create or truncate
// (use writeReplacing to replace one safely); with `thumbs` above 0 also
// writes each seed's picture of the full window at thumbs x thumbs into
// the folder `thumbDir` as NumberText(seed).png, with its view's text
// chunks: the file quorvane-render --seed SEED --size N -o writes.
// `progress` counts seeds. Throws std::runtime_error naming the file and
// the reason when a file cannot be written, Cancelled when `progress`
// asks to stop, std::bad_alloc when out of memory; the CSV is then
// removed (thumbnails already written stay, each whole).
void writeAtlas(const std::string& csvPath, const SeedRange& range, int thumbs, const std::string& thumbDir,
                const Progress& progress = {});

}  // namespace image_util
