// Measures the engine against the reference evaluator, and PNG encoding.
//
//   quorvane-bench [--seeds N] [--sizes 800,2560] [--no-reference]
//                  [--png-study | --encoders | --trig | --levels |
//                   --floor SEED]
//
// Corpus: the first N seeds (default 40) New Image draws after a render of
// 0.0001, each drawn right after rendering the previous; each over the full
// window and over the window five zooms into the centre cell. Per seed and
// case it times, in the same run: the reference evaluator, the engine, PNG
// encoding of the engine's picture, the reference path to a file
// (reference evaluation then encoding) and the program's path to a file
// (generative_img). It prints medians over the seeds and their ratios.
//
// --png-study compares zlib levels and row filters on the same pictures.
// --encoders compares the encoders tried for large pictures (the last of
// --sizes, 12 seeds): speed on one core and file sizes.
// --trig times each sine: the C library's, the program's at each
// instruction set level, and each of SLEEF's builds alone, per element over
// argument corpora, and counts where each differs from SLEEF's scalar FMA
// build in any bit. --levels times the engine's evaluation at each
// instruction set level (one thread, processor time), seed by seed in turn,
// without the reference. --floor times one seed's picture at the last of
// --sizes: the engine's evaluation alone on every core (rows computed into
// a reused band, nothing kept), then the whole picture written to a file
// as quorvane-render writes it (evaluation, filter, compression on every
// core), wall clock and the process's processor time: how far the whole
// picture stands from evaluating it.
// QUORVANE_ISA chooses the level of the default table.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine.hpp"
#include "number_text.hpp"
#include "libpng_encoder.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "subdivide.hpp"
#include "supersample.hpp"
#include "view_texts.hpp"
#include "worker_pool.hpp"

using namespace image_util;

#if defined(__x86_64__)
// trig_variants.cpp: SLEEF's builds alone, callable on AVX-512 processors.
void rawSinPurec(const double* in, double* out, std::size_t n);
void rawSinPurecFma(const double* in, double* out, std::size_t n);
void rawSinSse2(const double* in, double* out, std::size_t n);
void rawSinAvx2128(const double* in, double* out, std::size_t n);
void rawSinAvx(const double* in, double* out, std::size_t n);
void rawSinAvx2(const double* in, double* out, std::size_t n);
void rawSinAvx512NoFma(const double* in, double* out, std::size_t n);
void rawSinAvx512(const double* in, double* out, std::size_t n);
#endif

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The processor time the calling thread spends in f: on a machine shared
// with other work, the cost of the work itself.
double threadSeconds(const std::function<void()>& f) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double t0 = now();
    f();
    return now() - t0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

ZoomWindow zoomedIntoCentre(int times) {
    ZoomWindow w = FULL_WINDOW;
    for (int i = 0; i < times; ++i) w = make9Grid(w.first, w.second)[4];
    return w;
}

// The windows every table measures: the whole picture, and deep enough in
// that the coordinates' low digits matter.
struct NamedWindow {
    const char* name;
    ZoomWindow window;
};
std::vector<NamedWindow> benchWindows() { return {{"full", FULL_WINDOW}, {"5 zooms into centre", zoomedIntoCentre(5)}}; }

std::vector<double> corpus(int count) {
    std::vector<double> seeds;
    Mt19937 rng;
    double seed = 0.0001;
    for (int i = 0; i < count; ++i) {
        Picture unused = engineRender(seed, 1, 1, FULL_WINDOW, rng);  // New Image renders, then draws
        seed = drawNewSeed(rng);
        seeds.push_back(seed);
    }
    return seeds;
}

std::vector<int> parseSizes(const std::string& text) {
    std::vector<int> sizes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        sizes.push_back(static_cast<int>(parseInteger(text.substr(start, comma - start), "--sizes", 1, 16384)));
        start = comma + 1;
    }
    return sizes;
}

void pngStudy(const std::vector<double>& seeds, int size, const std::string& path) {
    struct Filter {
        const char* name;
        int flags;
    };
    const Filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                              {"paeth", PNG_FILTER_PAETH}, {"all (adaptive)", PNG_ALL_FILTERS}};
    std::vector<Picture> pictures;
    Mt19937 rng;
    for (double seed : seeds) pictures.push_back(engineRender(seed, size, size, FULL_WINDOW, rng));
    std::printf("\nPNG encoding of %zu pictures at %d (full window), medians:\n\n", pictures.size(), size);
    std::printf("| zlib strategy | zlib level | filter | encode ms | file KiB | total MiB |\n|---|---|---|---|---|---|\n");
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_RLE})
    for (int level : {1, 2, 6}) {
        for (const Filter& f : filters) {
            std::vector<double> times, sizes;
            double total = 0;
            for (const Picture& p : pictures) {
                const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
                times.push_back(seconds([&] {
                    writePngWithLibpng(path, p.width, p.height,
                             [&](int y, std::uint8_t* row) {
                                 std::copy_n(p.rgb.data() + stride * static_cast<std::size_t>(y), stride, row);
                             },
                             {}, PngEncoding{level, strategy, f.flags});
                }));
                const double bytes = static_cast<double>(std::filesystem::file_size(path));
                sizes.push_back(bytes);
                total += bytes;
            }
            std::printf("| %s | %d | %s | %.1f | %.0f | %.1f |\n", strategy == Z_RLE ? "run-length" : "default", level, f.name, median(times) * 1e3,
                        median(sizes) / 1024, total / 1048576);
        }
    }
}


// The encoders tried for large pictures, on the same pictures: speed on one
// core (raw rows per second, fastest of three) and sizes, total and
// against zlib level 1 with the run-length strategy seed by seed.
void encoderStudy(const std::vector<double>& seeds, int size, const std::string& path) {
    std::vector<Picture> pictures;
    Mt19937 rng;
    for (double seed : seeds) pictures.push_back(engineRender(seed, size, size, FULL_WINDOW, rng));
    struct Encoder {
        const char* name;
        std::function<void(const Picture&)> write;
    };
    const auto libpng = [&](PngEncoding e) {
        return [&path, e](const Picture& p) {
            const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
            writePngWithLibpng(
                path, p.width, p.height,
                [&](int y, std::uint8_t* row) { std::copy_n(p.rgb.data() + stride * static_cast<std::size_t>(y), stride, row); },
                {}, e);
        };
    };
    const std::vector<Encoder> encoders = {
        {"zlib 1, run-length (libpng, one stream)", libpng(defaultPngEncoding())},
        {"zlib 1, default strategy (libpng)", libpng({1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH})},
        {"zlib 6, default strategy (libpng)", libpng({6, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH})},
        {"the program's run writer, strips", [&path](const Picture& p) {
             const std::size_t stride = static_cast<std::size_t>(p.width) * 3;
             PngSchedule one;
             one.threads = 1;
             writePngParallel(
                 path, p.width, p.height,
                 [&](int y0, int y1, std::uint8_t* rgb) {
                     std::copy_n(p.rgb.data() + stride * static_cast<std::size_t>(y0),
                                 stride * static_cast<std::size_t>(y1 - y0), rgb);
                 },
                 {}, {}, one);
         }}};
    std::printf("\nEncoders on %zu pictures at %d (full window, Paeth filter), one thread:\n\n", pictures.size(), size);
    std::printf("| encoder | MB/s per core (median) | total MB | largest seed / zlib 1 run-length |\n|---|---|---|---|\n");
    std::vector<double> reference;
    std::string details;
    for (const Encoder& e : encoders) {
        std::vector<double> speeds, sizes;
        for (const Picture& p : pictures) {
            double best = 1e9;
            for (int k = 0; k < 3; ++k) best = std::min(best, threadSeconds([&] { e.write(p); }));
            // Thread time misses a worker's; the writer's one worker runs
            // while this thread waits, so take wall time for it.
            double wall = 1e9;
            for (int k = 0; k < 3; ++k) wall = std::min(wall, seconds([&] { e.write(p); }));
            speeds.push_back(static_cast<double>(p.rgb.size()) / std::max(best, wall) / 1e6);
            sizes.push_back(static_cast<double>(std::filesystem::file_size(path)));
        }
        if (reference.empty()) reference = sizes;
        double total = 0, worst = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            worst = std::max(worst, sizes[i] / reference[i]);
        }
        std::printf("| %s | %.0f | %.3f | %.3f |\n", e.name, median(speeds), total / 1e6, worst);
        std::fflush(stdout);
        details += e.name;
        details += ":";
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, " %.3f", sizes[i] / reference[i]);
            details += ratio;
        }
        details += "\n";
    }
    std::printf("\nSize / zlib 1 run-length, seed by seed (%s ...):\n%s", NumberText(seeds.front()).c_str(),
                details.c_str());
}

// Per-element time and bit differences of every sine over three corpora.
void trigStudy() {
    constexpr std::size_t N = 1 << 16;
    std::mt19937_64 g(12);
    const auto logUniform = [&](double lo, double hi) {
        std::uniform_real_distribution<double> u(std::log(lo), std::log(hi));
        return (g() & 1 ? 1 : -1) * std::exp(u(g));
    };
    struct Corpus {
        const char* name;
        std::vector<double> x;
    };
    std::vector<Corpus> corpora = {{"|x| < 15 (uniform)", {}}, {"15 <= |x| < 1e14 (log-uniform)", {}},
                                   {"1e-3 <= |x| <= 1e299 (log-uniform, mixed paths)", {}}};
    std::uniform_real_distribution<double> small(-15, 15);
    for (std::size_t i = 0; i < N; ++i) {
        corpora[0].x.push_back(small(g));
        corpora[1].x.push_back(logUniform(15, 1e14));
        corpora[2].x.push_back(logUniform(1e-3, 1e299));
    }
    struct Variant {
        std::string name;
        ArrayFunction sin;
    };
    std::vector<Variant> variants = {{"C library", scalarTrig().sin}};
    for (Isa isa : ALL_ISAS)
        if (isa <= widestIsa())
            variants.push_back({std::string("program, ") + isaName(isa) + " (" + vectorTrig(isa).name + ")",
                                vectorTrig(isa).sin});
#if defined(__x86_64__)
    if (widestIsa() == Isa::Avx512) {
        const Variant raw[] = {{"SLEEF alone: purec (no FMA, 1 lane)", rawSinPurec},
                               {"SLEEF alone: purecfma (FMA, 1 lane)", rawSinPurecFma},
                               {"SLEEF alone: sse2 (no FMA, 2 lanes)", rawSinSse2},
                               {"SLEEF alone: avx2128 (FMA, 2 lanes)", rawSinAvx2128},
                               {"SLEEF alone: avx (no FMA, 4 lanes)", rawSinAvx},
                               {"SLEEF alone: avx2 (FMA, 4 lanes)", rawSinAvx2},
                               {"SLEEF alone: avx512fnofma (no FMA, 8 lanes)", rawSinAvx512NoFma},
                               {"SLEEF alone: avx512f (FMA, 8 lanes)", rawSinAvx512}};
        variants.insert(variants.end(), std::begin(raw), std::end(raw));
    } else {
        std::printf("(SLEEF's builds alone are timed on AVX-512 processors only)\n");
    }
#endif
    // Called a tile at a time, as the engine calls them, over arguments
    // that stay in the level-2 cache; the variants take turns, so that
    // they share whatever else the machine is doing.
    constexpr int RUNS = 21;
    std::vector<std::vector<std::vector<double>>> times(variants.size(), std::vector<std::vector<double>>(corpora.size()));
    std::vector<double> tile(TILE_PIXELS);
    for (int run = 0; run < RUNS; ++run)
        for (std::size_t v = 0; v < variants.size(); ++v)
            for (std::size_t k = 0; k < corpora.size(); ++k)
                times[v][k].push_back(seconds([&] {
                    for (std::size_t i = 0; i < N; i += TILE_PIXELS)
                        variants[v].sin(corpora[k].x.data() + i, tile.data(), TILE_PIXELS);
                }));
    std::printf("\nSine, ns per element (fastest of %d runs over %zu arguments, %d at a time), and arguments whose "
                "result differs in any bit from SLEEF's scalar FMA build's, each alone (the program's functions hand "
                "arguments beyond 1e299 to the C library):\n\n| sine |", RUNS, N, TILE_PIXELS);
    for (const Corpus& c : corpora) std::printf(" %s: ns | differ |", c.name);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < corpora.size(); ++i) std::printf("---|---|");
    std::printf("\n");
    std::vector<double> y(N);
    for (std::size_t v = 0; v < variants.size(); ++v) {
        std::printf("| %s |", variants[v].name.c_str());
        for (std::size_t k = 0; k < corpora.size(); ++k) {
            std::vector<double> alone(N);
            vectorTrig(Isa::Baseline).sin(corpora[k].x.data(), alone.data(), N);
            variants[v].sin(corpora[k].x.data(), y.data(), N);
            long differ = 0;
            for (std::size_t i = 0; i < N; ++i)
                differ += std::bit_cast<std::uint64_t>(y[i]) != std::bit_cast<std::uint64_t>(alone[i]);
            std::printf(" %.2f | %ld |", *std::min_element(times[v][k].begin(), times[v][k].end()) * 1e9 / N, differ);
        }
        std::printf("\n");
    }
}

// The engine's evaluation at each instruction set level, the levels taking
// turns on each seed so that they share the machine's state: one thread, and
// its processor time, so that other work on the machine does not count.
void levelStudy(const std::vector<double>& seeds, const std::vector<int>& sizes) {
    struct Column {
        std::string name;
        Schedule schedule;
    };
    std::vector<Column> columns;
    for (Isa isa : ALL_ISAS)
        if (isa <= widestIsa()) columns.push_back({std::string(isaName(isa)) + " ms", Schedule{1, true, isa}});
    columns.push_back({std::string(isaName(widestIsa())) + ", C library trig ms", Schedule{1, false, widestIsa()}});
    std::printf("Engine evaluation on one thread, its processor time, medians over %zu seeds:\n\n| size | window |",
                seeds.size());
    for (const Column& c : columns) std::printf(" %s |", c.name.c_str());
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---|");
    std::printf("\n");
    const std::vector<NamedWindow> windows = benchWindows();
    for (int size : sizes) {
        for (const auto& w : windows) {
            std::vector<std::vector<double>> times(columns.size());
            Mt19937 rng;
            for (double seed : seeds)
                for (std::size_t k = 0; k < columns.size(); ++k)
                    times[k].push_back(
                        threadSeconds([&] { engineRender(seed, size, size, w.window, rng, columns[k].schedule); }));
            std::printf("| %d | %s |", size, w.name);
            for (const std::vector<double>& t : times) std::printf(" %.1f |", median(t) * 1e3);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

// The process's processor time over all its threads.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void floorStudy(double seed, int size, const std::string& path) {
    Mt19937 rng;
    const Program program(growTree(seed, rng), size, size, FULL_WINDOW);
    constexpr int BAND_ROWS = 64;
    std::vector<std::uint8_t> band(static_cast<std::size_t>(size) * 3 * BAND_ROWS);
    const std::vector<PngText> texts = viewTexts(View{{seed, FULL_WINDOW}, size, {}});
    std::printf("seed %s at %d x %d, %d hardware threads, instruction set level %s\n\n", NumberText(seed).c_str(),
                size, size, workerThreads(), isaName(chosenIsa()));
    std::printf("| work | wall s | processor s |\n|---|---|---|\n");
    for (int round = 0; round < 2; ++round) {
        double cpu0 = processSeconds();
        const double eval = seconds([&] {
            for (int y0 = 0; y0 < size; y0 += BAND_ROWS) program.render(y0, std::min(size, y0 + BAND_ROWS), band.data());
        });
        std::printf("| evaluation alone | %.3f | %.3f |\n", eval, processSeconds() - cpu0);
        cpu0 = processSeconds();
        const double whole = seconds([&] {
            writePngParallel(path, size, size, viewRows({seed, FULL_WINDOW}, size, {}, rng), texts);
        });
        std::printf("| whole picture to a file | %.3f | %.3f |\n", whole, processSeconds() - cpu0);
        std::fflush(stdout);
    }
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    int seedCount = 40;
    std::vector<int> sizes{800, 2560};
    bool reference = true, study = false, trig = false, levels = false, encoders = false;
    double floorSeed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc) seedCount = static_cast<int>(parseInteger(argv[++i], "--seeds", 1, 10000));
        else if (a == "--sizes" && i + 1 < argc) sizes = parseSizes(argv[++i]);
        else if (a == "--no-reference") reference = false;
        else if (a == "--png-study") study = true;
        else if (a == "--encoders") encoders = true;
        else if (a == "--trig") trig = true;
        else if (a == "--levels") levels = true;
        else if (a == "--floor" && i + 1 < argc) floorSeed = std::stod(argv[++i]);
        else {
            std::fprintf(stderr, "quorvane-bench: unknown argument \"%s\"\n", a.c_str());
            return 2;
        }
    }
    if (trig) {
        trigStudy();
        return 0;
    }
    const std::vector<double> seeds = corpus(seedCount);
    if (levels) {
        levelStudy(seeds, sizes);
        return 0;
    }
    // Its own name: other runs of this bench may share the folder.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(::getpid()) + ".png")).string();
    if (floorSeed > 0) {
        floorStudy(floorSeed, sizes.back(), path);
        return 0;
    }
    if (encoders) {
        encoderStudy(std::vector<double>(seeds.begin(), seeds.begin() + std::min<std::size_t>(seeds.size(), 12)),
                     sizes.back(), path);
        return 0;
    }
    if (study) {
        pngStudy(std::vector<double>(seeds.begin(), seeds.begin() + std::min<std::size_t>(seeds.size(), 10)), 2560,
                 path);
        return 0;
    }
    std::printf("%zu seeds (first %s, last %s), %d hardware threads, instruction set level %s, sine and cosine: %s\n\n",
                seeds.size(), NumberText(seeds.front()).c_str(), NumberText(seeds.back()).c_str(),
                workerThreads(), isaName(chosenIsa()), vectorTrig().name);
    std::printf("| size | window | reference eval ms | engine eval ms | eval speed-up | encode ms | encode share "
                "| reference to file ms | engine to file ms | file speed-up |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const std::vector<NamedWindow> windows = benchWindows();
    for (int size : sizes) {
        for (const auto& w : windows) {
            std::vector<double> refEval, engEval, encode, refFile, engFile;
            Mt19937 rng;
            for (double seed : seeds) {
                Picture picture;
                if (reference) {
                    double eval = 0;
                    refFile.push_back(seconds([&] {
                        eval = seconds([&] { picture = referenceRender(seed, size, size, w.window, rng); });
                        writePng(path, size, size, picture.rgb.data());
                    }));
                    refEval.push_back(eval);
                }
                engEval.push_back(seconds([&] { picture = engineRender(seed, size, size, w.window, rng); }));
                encode.push_back(seconds([&] { writePng(path, size, size, picture.rgb.data()); }));
                engFile.push_back(seconds([&] { generative_img(seed, path, size, size, w.window.first, w.window.second); }));
            }
            const double e = median(engEval) * 1e3, enc = median(encode) * 1e3, ef = median(engFile) * 1e3;
            const double r = reference ? median(refEval) * 1e3 : 0, rf = reference ? median(refFile) * 1e3 : 0;
            std::printf("| %d | %s | %.1f | %.1f | %.1fx | %.1f | %.0f%% | %.1f | %.1f | %.1fx |\n", size, w.name, r, e,
                        reference ? r / e : 0.0, enc, 100 * enc / ef, rf, ef, reference ? rf / ef : 0.0);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(path);
    return 0;
}
