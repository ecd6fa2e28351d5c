// Times seamless loops as quorvane-render --loop makes them: 120 frames of
// 800 x 800 (4 s at 30 frames a second) of a view, breathing and with its
// palette cycling, into each format; prints time, frames a second and file
// size. Run under /usr/bin/time -v for the peak memory:
//
//     build/bench/loop_bench [VIEW] [SIZE] [FRAMES] [FOLDER]
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "loop.hpp"
#include "view_texts.hpp"

int main(int argc, char** argv) {
    const std::string view = argc > 1 ? argv[1] : "62.9@3,3,6,6;palette=7";
    const int size = argc > 2 ? std::stoi(argv[2]) : 800;
    const int frames = argc > 3 ? std::stoi(argv[3]) : 120;
    const std::string folder = argc > 4 ? argv[4] : ".";
    std::printf("%s, %d frames of %d x %d\n", view.c_str(), frames, size, size);
    for (const movie::LoopKind kind : {movie::LoopKind::Breathe, movie::LoopKind::Cycle}) {
        for (const char* extension : {".webp", ".png", ".mp4"}) {
            movie::LoopSpec spec;
            spec.view = image_util::View(image_util::parseViewText(view), size);
            spec.kind = kind;
            spec.frames = frames;
            const std::string out = folder + "/loop_bench_" + movie::loopKindName(kind) + extension;
            const auto start = std::chrono::steady_clock::now();
            try {
                movie::writeLoop(out, spec);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "loop_bench: %s\n", e.what());
                return 1;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("  %-8s %-5s %7.2f s  %6.1f frames/s  %8.2f MB\n", movie::loopKindName(kind), extension + 1,
                        seconds, frames / seconds, static_cast<double>(std::filesystem::file_size(out)) / 1e6);
            std::fflush(stdout);
        }
    }
    return 0;
}
