// Measures the engine against the reference evaluator, and PNG encoding.
//
//   quorvane-bench [--seeds N] [--sizes 800,2560] [--no-reference] [--png-study]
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
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "number_text.hpp"
#include "png_writer.hpp"
#include "render.hpp"
#include "subdivide.hpp"

using namespace image_util;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

std::vector<double> corpus(int count) {
    std::vector<double> seeds;
    Mt19937 rng;
    double seed = 0.0001;
    for (int i = 0; i < count; ++i) {
        Picture unused = renderPicture(seed, 1, 1, FULL_WINDOW, rng);  // New Image renders, then draws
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
    for (double seed : seeds) pictures.push_back(renderPicture(seed, size, size, FULL_WINDOW, rng));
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
                    writePng(path, p.width, p.height,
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

}  // namespace

int main(int argc, char** argv) {
    int seedCount = 40;
    std::vector<int> sizes{800, 2560};
    bool reference = true, study = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc) seedCount = static_cast<int>(parseInteger(argv[++i], "--seeds", 1, 10000));
        else if (a == "--sizes" && i + 1 < argc) sizes = parseSizes(argv[++i]);
        else if (a == "--no-reference") reference = false;
        else if (a == "--png-study") study = true;
        else {
            std::fprintf(stderr, "quorvane-bench: unknown argument \"%s\"\n", a.c_str());
            return 2;
        }
    }
    const std::vector<double> seeds = corpus(seedCount);
    const std::string path = (std::filesystem::temp_directory_path() / "quorvane-bench.png").string();
    if (study) {
        pngStudy(std::vector<double>(seeds.begin(), seeds.begin() + std::min<std::size_t>(seeds.size(), 10)), 2560,
                 path);
        return 0;
    }
    std::printf("%zu seeds (first %s, last %s), %u hardware threads, sine and cosine: %s\n\n", seeds.size(),
                NumberText(seeds.front()).c_str(), NumberText(seeds.back()).c_str(),
                std::thread::hardware_concurrency(), vectorTrig().name);
    std::printf("| size | window | reference eval ms | engine eval ms | eval speed-up | encode ms | encode share "
                "| reference to file ms | engine to file ms | file speed-up |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const struct {
        const char* name;
        ZoomWindow window;
    } windows[] = {{"full", FULL_WINDOW}, {"5 zooms into centre", zoomedIntoCentre(5)}};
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
