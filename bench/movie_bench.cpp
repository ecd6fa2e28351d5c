// Times a zoom movie as the window's M makes it: 300 frames (10 s at 30 fps)
// from the full window to five zooms into the centre of a seed (62.9 unless
// given), at 1080 x 1080, into an MP4 file. Run under /usr/bin/time -v for
// the peak memory:
//
//     /usr/bin/time -v build/bench/movie_bench [OUT.mp4] [SIZE] [FRAMES] [SEED]
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "movie.hpp"
#include "subdivide.hpp"
#include "view_texts.hpp"

int main(int argc, char** argv) {
    const std::string out = argc > 1 ? argv[1] : "movie_bench.mp4";
    movie::MovieSpec spec;
    spec.view.seed = argc > 4 ? std::stod(argv[4]) : 62.9;
    spec.view.size = argc > 2 ? std::stoi(argv[2]) : 1080;
    spec.frames = argc > 3 ? std::stoi(argv[3]) : 300;
    image_util::ZoomWindow end = image_util::FULL_WINDOW;
    for (int i = 0; i < 5; ++i) end = image_util::make9Grid(end.first, end.second)[4];
    spec.view.window = end;
    const auto start = std::chrono::steady_clock::now();
    try {
        movie::writeMovie(out, spec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "movie_bench: %s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s, %d frames of %d x %d: %.2f s (%.1f frames/s), %.1f MB\n",
                image_util::viewText(spec.view).c_str(), spec.frames, spec.view.size, spec.view.size, seconds,
                spec.frames / seconds, static_cast<double>(std::filesystem::file_size(out)) / 1e6);
    return 0;
}
