#include "home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "state_file.hpp"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

constexpr const char* START_SCREEN_FILE = "start_screen.png";

bool isFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

[[noreturn]] void fail(const fs::path& path, const std::string& what, const std::error_code& error) {
    throw std::runtime_error(path.string() + ": " + what + " (" + error.message() + ")");
}

void makeFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) fail(folder, "cannot make the folder", error);
    if (!fs::is_directory(folder, error))
        fail(folder, "cannot make the folder", std::make_error_code(std::errc::not_a_directory));
}

}  // namespace

WorkingFolder chooseWorkingFolder(const fs::path& current, const fs::path& executableDir, const char* quorvaneHome,
                                  const char* home) {
    if (isFile(current / STATE_FILE)) return {current, std::nullopt};
    const fs::path data = executableDir / INSTALLED_DATA;
    if (!isFile(data / STATE_FILE) || !isFile(data / START_SCREEN_FILE)) return {current, std::nullopt};
    if (quorvaneHome && *quorvaneHome) return {fs::path(quorvaneHome), data};
    if (home && *home) return {fs::path(home) / "Quorvane", data};
    throw std::runtime_error("no home folder: neither QUORVANE_HOME nor HOME is set");
}

void prepareHome(const fs::path& home, const fs::path& data) {
    const fs::path startScreen = home / START_SCREEN;
    makeFolder(startScreen.parent_path());
    makeFolder(home / "output_images");
    std::error_code error;
    fs::copy_file(data / START_SCREEN_FILE, startScreen, fs::copy_options::overwrite_existing, error);
    if (error) fail(startScreen, "cannot copy the start screen from " + (data / START_SCREEN_FILE).string(), error);
    const fs::path state = home / STATE_FILE;
    if (fs::exists(fs::symlink_status(state, error))) return;
    // Copied under another name and renamed, so that a copy cut short never
    // stands as a state file.
    std::string name(1, '.');
    name += STATE_FILE;
    name += ".new-" + std::to_string(::getpid());
    const fs::path partial = home / name;
    fs::copy_file(data / STATE_FILE, partial, fs::copy_options::overwrite_existing, error);
    if (!error) fs::rename(partial, state, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        fail(state, "cannot copy the state file from " + (data / STATE_FILE).string(), error);
    }
}

std::optional<fs::path> enterWorkingFolder(const fs::path& executableDir) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) fail(".", "cannot read the current folder", error);
    const WorkingFolder chosen =
        chooseWorkingFolder(current, executableDir, std::getenv("QUORVANE_HOME"), std::getenv("HOME"));
    if (!chosen.data) return std::nullopt;
    prepareHome(chosen.folder, *chosen.data);
    fs::current_path(chosen.folder, error);
    if (error) fail(chosen.folder, "cannot work in the folder", error);
    return chosen.folder;
}

}  // namespace quorvane
