// The folder a window benchmark works in: a fresh home under the system's
// temporary folder with the repository's state file and start screen, made
// the current folder. Throws std::filesystem::filesystem_error when it
// cannot be made.
#pragma once

#include <filesystem>

#include "window.hpp"

inline std::filesystem::path enterBenchHome(const char* name) {
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / name;
    fs::remove_all(work);
    fs::create_directories(work / "temp_images");
    fs::create_directories(work / "output_images");
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / "state.txt", work / "state.txt");
    fs::copy_file(fs::path(QUORVANE_SOURCE_DIR) / quorvane::START_SCREEN, work / quorvane::START_SCREEN);
    fs::current_path(work);
    return work;
}
