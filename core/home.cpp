#include "home.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "breeding.hpp"
#include "replace_file.hpp"
#include "state_file.hpp"

namespace fs = std::filesystem;

namespace quorvane {

using image_util::writeNew;
using image_util::writeReplacing;

namespace {

constexpr const char* START_SCREEN_FILE = "start_screen.png";
// The run-time data are two small files; anything larger is not them.
constexpr std::uintmax_t MAX_DATA_BYTES = 64u << 20;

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

// The whole of a run-time data file, for writing it into the home.
std::string dataFile(const fs::path& from, const fs::path& to, const std::string& what) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(from, error);
    if (error) fail(to, what, error);
    if (size > MAX_DATA_BYTES) fail(to, what, std::make_error_code(std::errc::file_too_large));
    std::ifstream in(from, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) fail(to, what, std::make_error_code(std::errc::io_error));
    return content;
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
    // The start screen is written as a file of its own: a link at its name
    // is replaced, never written through.
    const std::string copyScreen = "cannot copy the start screen from " + (data / START_SCREEN_FILE).string();
    const std::string screen = dataFile(data / START_SCREEN_FILE, startScreen, copyScreen);
    if (fs::is_symlink(fs::symlink_status(startScreen, error))) {
        fs::remove(startScreen, error);
        if (error) fail(startScreen, copyScreen, error);
    }
    writeReplacing(startScreen.string(), screen, copyScreen);
    const fs::path state = home / STATE_FILE;
    if (fs::exists(fs::symlink_status(state, error))) return;
    // A new file or none: made whole under a temporary name, so that a copy
    // cut short never stands as a state file, and never replacing one that
    // appears meanwhile.
    const std::string copyState = "cannot copy the state file from " + (data / STATE_FILE).string();
    const std::string content = dataFile(data / STATE_FILE, state, copyState);
    writeNew(
        state.string(),
        [&](const std::string& where) {
            std::ofstream out(where, std::ios::binary | std::ios::trunc);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.close();
            if (!out) throw std::runtime_error(where + ": " + copyState + " (write failed)");
        },
        copyState);
}

WorkingFolder enterWorkingFolder(const fs::path& executableDir) {
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (error) fail(".", "cannot read the current folder", error);
    const WorkingFolder chosen =
        chooseWorkingFolder(current, executableDir, std::getenv("QUORVANE_HOME"), std::getenv("HOME"));
    if (!chosen.data) return chosen;
    // Only the folder itself: what goes in it waits for its lock.
    makeFolder(chosen.folder);
    fs::current_path(chosen.folder, error);
    if (error) fail(chosen.folder, "cannot work in the folder", error);
    return chosen;
}

namespace {

// `path` with the home as "~" (see messagePath).
std::string tilded(const std::string& text, const char* home) {
    if (!home || home[0] != '/') return text;
    std::string prefix = fs::path(home).lexically_normal().string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix == "/") return text;  // every path would begin with "~"
    if (text.compare(0, prefix.size(), prefix) != 0) return text;
    if (text.size() != prefix.size() && text[prefix.size()] != '/') return text;
    // Appended, not "~" + ...: GCC 12 warns wrongly (-Wrestrict) about that.
    std::string shown(1, '~');
    shown.append(text, prefix.size());
    return shown;
}

// A UTF-8 text's byte position `at` moved back to the start of its
// character.
std::size_t characterStart(const std::string& text, std::size_t at) {
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::string messagePath(const fs::path& path, const char* home) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    if (error) full = path;
    std::string text = tilded(full.lexically_normal().string(), home);
    if (text.size() <= MAX_MESSAGE_PATH) return text;
    // Only an absurd path is cut, keeping its start and its file name.
    const std::size_t head = characterStart(text, MESSAGE_PATH_HEAD);
    const std::size_t tail = characterStart(text, text.size() - MESSAGE_PATH_TAIL);
    std::string cut = text.substr(0, head);
    cut.append("...").append(text, tail);
    return cut;
}

std::string viewSocketPath(const fs::path& home, const char* runtimeDir, unsigned uid) {
    std::error_code error;
    fs::path whole = fs::weakly_canonical(fs::absolute(home, error), error);
    if (error) whole = fs::absolute(home, error).lexically_normal();
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(image_util::fnv1a64(whole.string())));
    const std::string own = std::string("quorvane-") + hash + ".socket";
    if (runtimeDir && runtimeDir[0] == '/') {
        const std::string path = (fs::path(runtimeDir) / own).string();
        if (path.size() <= MAX_SOCKET_PATH) return path;
    }
    return "/tmp/quorvane-" + std::to_string(uid) + "-" + hash + ".socket";
}

std::string viewSocketPath(const fs::path& home) {
    return viewSocketPath(home, std::getenv("XDG_RUNTIME_DIR"), static_cast<unsigned>(::getuid()));
}

std::string messagePath(const fs::path& path) { return messagePath(path, std::getenv("HOME")); }

}  // namespace quorvane
