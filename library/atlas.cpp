#include "atlas.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "file_output.hpp"
#include "number_text.hpp"
#include "png_size.hpp"
#include "png_file.hpp"
#include "replace_file.hpp"
#include "view_texts.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace {

// Seeds judged between two writes of the CSV and two progress reports:
// many per thread, so that threads seldom wait for the slowest seed of a
// batch, few enough that lines reach the file and Ctrl-C is heard within
// a few seconds.
constexpr int SEEDS_PER_BATCH = 256;

int atlasThreads() { return workerThreads(); }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One seed: its judgement and, when asked, its thumbnail.
SeedJudgement judgeSeed(double seed, int thumbs, const std::string& thumbDir, Mt19937& rng) {
    // One thread a picture: the seeds of a batch keep every core busy.
    Schedule oneThread;
    oneThread.threads = 1;
    const Picture picture = engineRender(seed, ATLAS_PICTURE_SIZE, ATLAS_PICTURE_SIZE, FULL_WINDOW, rng, oneThread);
    SeedJudgement j = judgePicture(seed, picture);
    if (thumbs > 0) {
        const Picture thumb = engineRender(seed, thumbs, thumbs, FULL_WINDOW, rng, oneThread);
        const std::string path = (std::filesystem::path(thumbDir) / (NumberText(seed) + ".png")).string();
        const std::vector<PngText> texts = viewTexts(View{{seed, FULL_WINDOW}, thumbs, {}});
        const std::size_t stride = static_cast<std::size_t>(thumbs) * 3;
        writeReplacing(path, [&](const std::string& where) {
            writePngBands(where, thumbs, thumbs,
                          [&](int y0, int y1, std::uint8_t* rgb) {
                              std::memcpy(rgb, thumb.rgb.data() + stride * static_cast<std::size_t>(y0),
                                          stride * static_cast<std::size_t>(y1 - y0));
                          },
                          texts);
        });
    }
    return j;
}

}  // namespace

SeedRange parseSeedRange(const std::string& text) {
    const std::string shown = "--seeds \"" + text.substr(0, 40) + "\"";
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw std::runtime_error(shown + " is not A:B (the seeds k/10000 for k from A to B-1)");
    // A range written the wrong way round is told as such, before its
    // numbers are held to New Image's range.
    const auto whole = [](const std::string& digits) -> std::optional<long long> {
        try {
            return parseInteger(digits, "k", -(1LL << 62), 1LL << 62);
        } catch (const std::runtime_error&) {
            return std::nullopt;  // told below
        }
    };
    const auto first = whole(text.substr(0, colon)), end = whole(text.substr(colon + 1));
    if (first && end && *end < *first)
        throw std::runtime_error(shown + " is reversed: its end " + std::to_string(*end) + " is below its first " +
                                 std::to_string(*first) + "; give the smaller number first (--seeds " +
                                 std::to_string(*end) + ":" + std::to_string(*first) + ")");
    SeedRange r;
    try {
        r.first = static_cast<int>(parseInteger(text.substr(0, colon), "first k", FIRST_SEED_K, END_SEED_K - 1));
        r.end = static_cast<int>(parseInteger(text.substr(colon + 1), "end k", FIRST_SEED_K + 1, END_SEED_K));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(shown + ": " + e.what() + " (New Image draws k from " + std::to_string(FIRST_SEED_K) +
                                 " to " + std::to_string(END_SEED_K - 1) + ")");
    }
    if (r.empty())
        throw std::runtime_error(shown + " holds no seeds: its end " + std::to_string(r.end) +
                                 " is not above its first " + std::to_string(r.first));
    return r;
}

SeedJudgement judgePicture(double seed, const Picture& picture) {
    SeedJudgement j;
    j.seed = seed;
    j.pngBytes = encodedPngBytes(picture);  // throws for an empty picture
    j.plain = j.pngBytes <= PLAIN_PICTURE_BYTES;
    std::uint64_t sums[3] = {0, 0, 0};
    // Four histograms, one for each pixel of a group of four, summed at the
    // end: neighbouring pixels often fall in one bin, and counting them in
    // one would make each increment wait for the one before.
    std::uint32_t counts[4][64] = {};
    const std::size_t pixels = picture.rgb.size() / 3;
    const std::uint8_t* p = picture.rgb.data();
    const auto bin = [](const std::uint8_t* q) { return (q[0] >> 6) << 4 | (q[1] >> 6) << 2 | q[2] >> 6; };
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4, p += 12) {
        for (int k = 0; k < 4; ++k) ++counts[k][bin(p + 3 * k)];
        sums[0] += p[0] + p[3] + p[6] + p[9];
        sums[1] += p[1] + p[4] + p[7] + p[10];
        sums[2] += p[2] + p[5] + p[8] + p[11];
    }
    for (; i < pixels; ++i, p += 3) {
        ++counts[0][bin(p)];
        for (int c = 0; c < 3; ++c) sums[c] += p[c];
    }
    std::uint64_t bins[64];
    for (int b = 0; b < 64; ++b)
        bins[b] = std::uint64_t{counts[0][b]} + counts[1][b] + counts[2][b] + counts[3][b];
    for (int c = 0; c < 3; ++c) j.mean[c] = static_cast<double>(sums[c]) / static_cast<double>(pixels);
    double entropy = 0;
    for (const std::uint64_t count : bins) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(pixels);
        entropy -= p * std::log2(p);
    }
    j.entropyBits = entropy == 0 ? 0 : entropy;  // no "-0.000000"
    return j;
}

std::string atlasCsvHeader() { return "seed,plain,png_bytes,mean_r,mean_g,mean_b,entropy_bits"; }

std::string atlasCsvLine(const SeedJudgement& j) {
    return NumberText(j.seed) + "," + (j.plain ? "yes" : "no") + "," + std::to_string(j.pngBytes) + "," +
           fixed(j.mean[0], 4) + "," + fixed(j.mean[1], 4) + "," + fixed(j.mean[2], 4) + "," +
           fixed(j.entropyBits, 6) + "\n";
}

std::string atlasFileName(const SeedRange& range) {
    char name[64];
    std::snprintf(name, sizeof name, "seeds_%07d-%07d.csv", range.first, range.end);
    return name;
}

void writeAtlas(const std::string& csvPath, const SeedRange& range, int thumbs, const std::string& thumbDir,
                const Progress& progress) {
    writeFile(csvPath, [&](FileOutput& file) {
        const auto put = [&](const std::string& text) {
            file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        };
        put(atlasCsvHeader() + "\n");

        const int threads = atlasThreads();
        const long long total = range.end - range.first;
        std::vector<std::string> lines(SEEDS_PER_BATCH);
        for (int batch = range.first; batch < range.end; batch += SEEDS_PER_BATCH) {
            if (progress && batch > range.first && !progress(batch - range.first, total)) throw Cancelled();
            const int count = std::min(SEEDS_PER_BATCH, range.end - batch);
            std::atomic<int> next{0};
            std::mutex failed;
            std::exception_ptr failure;
            const auto work = [&] {
                Mt19937 rng;
                try {
                    for (int i; (i = next++) < count;) {
                        const double seed = static_cast<double>(batch + i) / 10000;
                        lines[static_cast<std::size_t>(i)] = atlasCsvLine(judgeSeed(seed, thumbs, thumbDir, rng));
                    }
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failed);
                    if (!failure) failure = std::current_exception();
                    next = count;  // the others stop after their seed
                }
            };
            std::vector<std::thread> pool;
            for (int t = 1; t < std::min(threads, count); ++t) pool.emplace_back(work);
            work();
            for (std::thread& t : pool) t.join();
            if (failure) std::rethrow_exception(failure);
            // A batch's lines in one write.
            std::string text;
            for (int i = 0; i < count; ++i) text += lines[static_cast<std::size_t>(i)];
            put(text);
        }
    }, "cannot write the atlas");
    if (progress) progress(range.end - range.first, range.end - range.first);
}

}  // namespace image_util
