/*
 * Runs a mode's work behind one set of catch clauses, so that each kind of exception ends as a
 * line on standard error and an exit status. The modes do their clean-up of leftovers inside that
 * work, so an exception from it is handled here too. The window warning only prints and does not
 * stop a render.
 */
#include "mode_support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "number_text.hpp"
#include "progress.hpp"
#include "replace_file.hpp"
#include "tool_request.hpp"

namespace render_cli {

using namespace image_util;

namespace {

// The folder `path` is in ("." for a bare name); `path` itself when it
// names a folder (ends in '/').
std::string folderOf(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The parent of picture.png is empty, which stands for the current folder; out/picture.png
    // gives out.
    return parent.empty() ? "." : parent.string();
}

}  // namespace

int reported(ProgressLine& progress, const std::string& kept, const std::string& memory,
             const std::function<void()>& work) {
    // bad_alloc derives from std::exception, so its clause must come first, or the message would
    // not say what did not fit.
    try {
        work();
    } catch (const Cancelled&) {
        // Erased first, or the message would start at the end of the progress line.
        progress.erase();
        std::fprintf(stderr, "%s: interrupted; %s\n", PROGRAM, kept.c_str());
        return 130;
    } catch (const std::bad_alloc&) {
        progress.erase();
        std::fprintf(stderr, "%s: not enough memory for %s\n", PROGRAM, memory.c_str());
        return 1;
    } catch (const std::exception& e) {
        progress.erase();
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 1;
    }
    return 0;
}

void warnAboutWindow(const ZoomWindow& w) {
    const auto warn = [](const std::string& text) { std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, text.c_str()); };
    // A span a double does not hold never gets here: the view rule refuses it.
    if (w.first.row == w.second.row)
        warn("the window's corners have the same row coordinate " + NumberText(w.first.row) +
             ": every pixel row shows the same line of the plane");
    // Tested apart from the rows: a window shrunk to one point gets both warnings.
    if (w.first.col == w.second.col)
        warn("the window's corners have the same column coordinate " + NumberText(w.first.col) +
             ": every pixel column shows the same line of the plane");
}

void removeLeftoversBeside(const std::string& path) { removeLeftovers(folderOf(path)); }

std::string outputFailure(int error) {
    return error == EPIPE ? "the output pipe was closed by its reader" : std::strerror(error);
}

}  // namespace render_cli
