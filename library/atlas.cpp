#include "atlas.hpp"

#include <algorithm>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "append_file.hpp"
#include "engine.hpp"
#include "line_reader.hpp"
#include "number_text.hpp"
#include "png_file.hpp"
#include "png_reader.hpp"
#include "png_size.hpp"
#include "replace_file.hpp"
#include "view_texts.hpp"
#include "worker_pool.hpp"

namespace image_util {

namespace {

// Seeds a thread may run ahead of the first seed whose line is not yet
// written: lines wait for the slowest seed before them in a ring this
// long, so memory stays bounded whatever a seed takes.
constexpr long long SEEDS_AHEAD = 1024;

// The longest line atlasCsvLine writes, with room to spare: what the CSV
// of a range may hold when it is read back.
constexpr std::size_t MAX_CSV_LINE = 128;

int atlasThreads() { return workerThreads(); }

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One thread a picture: the seeds keep every core busy.
Schedule oneThread() {
    Schedule schedule;
    schedule.threads = 1;
    return schedule;
}

// The judgement of one seed, from its picture at the window's size.
SeedJudgement judgeSeed(double seed, Mt19937& rng) {
    return judgePicture(seed, engineRender(seed, ATLAS_PICTURE_SIZE, ATLAS_PICTURE_SIZE, FULL_WINDOW, rng, oneThread()));
}

std::vector<PngText> thumbTexts(double seed, int thumbs) { return viewTexts(View{{seed, FULL_WINDOW}, thumbs, {}}); }

// Writes the thumbnail of `seed` to `path`, a band of rows at a time from
// the engine straight into the PNG writer: the picture is never held
// whole. `go` is asked between bands whether to carry on.
void writeThumbnail(double seed, int thumbs, const std::string& path, const std::vector<PngText>& texts,
                    Mt19937& rng, const std::atomic<bool>& stop) {
    const Program program(growTree(seed, rng), thumbs, thumbs, FULL_WINDOW, oneThread());
    std::vector<double> scratch(program.scratchDoubles());
    writeReplacing(path, [&](const std::string& where) {
        writePngBands(
            where, thumbs, thumbs,
            [&](int y0, int y1, std::uint8_t* rgb) { program.renderOnThisThread(y0, y1, rgb, scratch.data()); },
            texts, [&](long long, long long) { return !stop.load(); });
    });
}

// The bytes at the start of the CSV at `path` to keep: the header and the
// lines of the range's first seeds, in order, each exactly as atlasCsvLine
// writes it; `lines` is set to their count. 0 when there is no file.
// Throws FileError naming the file when something is there that cannot be
// read as a file (a folder, a pipe, a file far too large).
std::size_t keptCsvBytes(const std::string& path, const SeedRange& range, long long& lines) {
    lines = 0;
    struct stat there {};
    if (::stat(path.c_str(), &there) != 0 && errno == ENOENT) return 0;
    LineFormat format;
    format.kind = "an atlas";
    format.items = "seeds";
    format.maxBytes = MAX_CSV_LINE * static_cast<std::size_t>(range.end - range.first + 1);
    const std::string text = readBounded(path, format);
    const std::string header = atlasCsvHeader() + "\n";
    if (text.compare(0, header.size(), header) != 0) return 0;
    std::size_t at = header.size();
    for (int k = range.first; k < range.end; ++k) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut short
        if (!parseAtlasCsvLine(text.substr(at, end - at), static_cast<double>(k) / 10000)) break;
        at = end + 1;
        ++lines;
    }
    return at;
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

std::optional<SeedJudgement> parseAtlasCsvLine(const std::string& line, double seed) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (fields.size() != 7 || fields[0] != NumberText(seed) || (fields[1] != "yes" && fields[1] != "no"))
        return std::nullopt;
    SeedJudgement j;
    j.seed = seed;
    j.plain = fields[1] == "yes";
    if (fields[2].empty() || fields[2].size() > 12 || fields[2].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    j.pngBytes = static_cast<std::size_t>(std::stoull(fields[2]));
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const std::string& field = fields[static_cast<std::size_t>(3 + i)];
        if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
        values[i] = std::strtod(field.c_str(), nullptr);
    }
    for (int c = 0; c < 3; ++c) {
        if (!(values[c] <= 255)) return std::nullopt;
        j.mean[c] = values[c];
    }
    if (!(values[3] <= 6)) return std::nullopt;
    j.entropyBits = values[3];
    // What the judgement says of itself, and the very bytes it is written as.
    if (j.pngBytes == 0 || j.plain != (j.pngBytes <= PLAIN_PICTURE_BYTES) || atlasCsvLine(j) != line + "\n")
        return std::nullopt;
    return j;
}

std::string atlasFileName(const SeedRange& range) {
    char name[64];
    std::snprintf(name, sizeof name, "seeds_%07d-%07d.csv", range.first, range.end);
    return name;
}

AtlasRun writeAtlas(const std::string& csvPath, const SeedRange& range, int thumbs, const std::string& thumbDir,
                    const Progress& progress) {
    AtlasRun run;
    const std::size_t keep = keptCsvBytes(csvPath, range, run.linesKept);
    const long long total = range.end - range.first;
    const long long firstNew = run.linesKept;  // the first seed without a line

    // What the threads share. `written`: the seeds whose line is in the
    // file (or needs none), in order; a seed's line waits in the ring until
    // the lines before it are written.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> ring(static_cast<std::size_t>(SEEDS_AHEAD));
    std::vector<char> ready(static_cast<std::size_t>(SEEDS_AHEAD), 0);
    long long next = 0, written = 0;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};
    std::atomic<long long> judged{0}, made{0}, keptThumbs{0};
    const auto slot = [](long long i) { return static_cast<std::size_t>(i % SEEDS_AHEAD); };
    const auto halt = [&](std::exception_ptr why) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (why && !failure) failure = why;
        stop = true;
        changed.notify_all();
    };

    const auto work = [&] {
        Mt19937 rng;
        for (;;) {
            long long i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= total || next < written + SEEDS_AHEAD; });
                if (stop || next >= total) return;
                i = next++;
            }
            try {
                const double seed = static_cast<double>(range.first + i) / 10000;
                std::string line;
                if (i >= firstNew) {
                    line = atlasCsvLine(judgeSeed(seed, rng));
                    ++judged;
                }
                if (thumbs > 0) {
                    const std::string path = (std::filesystem::path(thumbDir) / (NumberText(seed) + ".png")).string();
                    const std::vector<PngText> texts = thumbTexts(seed, thumbs);
                    if (pngComplete(path, thumbs, thumbs, texts)) {
                        ++keptThumbs;
                    } else {
                        writeThumbnail(seed, thumbs, path, texts, rng, stop);
                        ++made;
                    }
                }
                const std::lock_guard<std::mutex> lock(mutex);
                ring[slot(i)] = std::move(line);
                ready[slot(i)] = 1;
                changed.notify_all();
            } catch (...) {
                halt(std::current_exception());
                return;
            }
        }
    };

    appendToFile(csvPath, keep, [&](FileOutput& file) {
        if (keep == 0) {
            const std::string header = atlasCsvHeader() + "\n";
            file.write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
        }
        // The lines ready after the last one written, handed to the file
        // at once; false once every seed is written.
        const auto writeReady = [&]() {
            std::string text;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                for (; written < total && ready[slot(written)]; ++written) {
                    text += ring[slot(written)];
                    ring[slot(written)].clear();
                    ready[slot(written)] = 0;
                }
                changed.notify_all();
            }
            if (!text.empty()) file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        };
        std::vector<std::thread> pool;
        const int threads = static_cast<int>(std::min<long long>(atlasThreads(), total));
        bool cancelled = false;
        try {
            for (int t = 0; t < threads; ++t) pool.emplace_back(work);
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait_for(lock, std::chrono::milliseconds(100),
                                     [&] { return stop || written >= total || ready[slot(written)]; });
                    if (stop || written >= total) break;
                }
                writeReady();
                if (progress && !progress(written, total)) {
                    cancelled = true;
                    halt(nullptr);
                }
            }
        } catch (...) {
            halt(std::current_exception());
        }
        for (std::thread& t : pool) t.join();
        if (!failure) writeReady();  // what the others finished meanwhile
        if (failure) std::rethrow_exception(failure);
        if (cancelled) throw Cancelled();
    }, "cannot write the atlas");
    run.judged = judged;
    run.thumbsMade = made;
    run.thumbsKept = keptThumbs;
    if (progress) progress(total, total);
    return run;
}

}  // namespace image_util
