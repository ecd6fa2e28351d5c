#include "mp4_writer.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "mp4_module.h"

#ifndef QUORVANE_MP4_MODULE
#define QUORVANE_MP4_MODULE "libquorvane_mp4.so"
#endif

namespace movie {

struct Mp4Module {
    decltype(&quorvane_mp4_open) open;
    decltype(&quorvane_mp4_add_frame) addFrame;
    decltype(&quorvane_mp4_finish) finish;
    decltype(&quorvane_mp4_close) close;
};

namespace {

constexpr const char* MODULE_NAME = "libquorvane_mp4.so";
constexpr std::size_t ERROR_SIZE = 1024;

// The folder of the running program, with a trailing '/'; empty when
// unknown.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

Mp4Module load() {
    // Beside the program first: lib/ next to bin/ where it is installed, and
    // the build's lib/ next to the folders of the programs built; then
    // where the build put it, for a program elsewhere (a copy, a test).
    const std::vector<std::string> candidates = {programFolder() + "../lib/" + MODULE_NAME, QUORVANE_MP4_MODULE,
                                                 MODULE_NAME};
    void* handle = nullptr;
    std::string reasons;
    for (const std::string& candidate : candidates) {
        // Never closed: the module serves the process to its end.
        handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        const char* reason = ::dlerror();
        reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : candidate + ": not loadable");
    }
    if (!handle) throw std::runtime_error(std::string("cannot load the MP4 encoder module ") + MODULE_NAME + " (" + reasons + ")");
    const auto symbol = [&](const char* name) {
        void* found = ::dlsym(handle, name);
        if (!found)
            throw std::runtime_error(std::string("the MP4 encoder module ") + MODULE_NAME + " has no " + name);
        return found;
    };
    Mp4Module m{};
    m.open = reinterpret_cast<decltype(m.open)>(symbol("quorvane_mp4_open"));
    m.addFrame = reinterpret_cast<decltype(m.addFrame)>(symbol("quorvane_mp4_add_frame"));
    m.finish = reinterpret_cast<decltype(m.finish)>(symbol("quorvane_mp4_finish"));
    m.close = reinterpret_cast<decltype(m.close)>(symbol("quorvane_mp4_close"));
    return m;
}

// Loaded on first use; a failed load is tried again next time.
const Mp4Module& module() {
    static const Mp4Module loaded = load();
    return loaded;
}

}  // namespace

Mp4Writer::Mp4Writer(const std::string& path, int width, int height, int fps)
    : module_(module()), movie_(nullptr), width_(width), height_(height) {
    char error[ERROR_SIZE] = {};
    movie_ = module_.open(path.c_str(), width, height, fps, error, sizeof error);
    if (!movie_) throw std::runtime_error(error);
}

Mp4Writer::~Mp4Writer() { module_.close(movie_); }

void Mp4Writer::addFrame(const std::uint8_t* rgb) {
    char error[ERROR_SIZE] = {};
    if (!module_.addFrame(movie_, rgb, error, sizeof error)) throw std::runtime_error(error);
}

void Mp4Writer::finish() {
    char error[ERROR_SIZE] = {};
    if (!module_.finish(movie_, error, sizeof error)) throw std::runtime_error(error);
}

int Mp4Writer::width() const { return width_; }
int Mp4Writer::height() const { return height_; }

}  // namespace movie
