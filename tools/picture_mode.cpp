// A picture of a view as a PNG file, or on standard output with -o - (its
// bytes those of the file); and the seed's expression tree.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "breeding.hpp"
#include "expr_tree.hpp"
#include "explorer.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "picture_shape.hpp"
#include "png_writer.hpp"
#include "random.hpp"
#include "replace_file.hpp"

namespace render_cli {

using namespace image_util;

int printTree(const ToolRequest& args) {
    Mt19937 rng;
    std::string tree;
    try {
        // The whole text is built before any of it is printed, so a failure here leaves no partial
        // tree on standard output. Seventeen significant digits are enough to read a double back
        // exactly.
        tree = image_util::printTree(viewTree(args.view, rng), "%.17g");
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 1;
    }
    std::printf("%s\n", tree.c_str());
    // printf may only fill the buffer, so a full disk or a closed pipe can first show at the
    // flush. After status 0 main goes on to any other mode asked for; status 1 ends the program.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write the tree to standard output (%s)\n", PROGRAM,
                     outputFailure(errno).c_str());
        return 1;
    }
    return 0;
}

int makePicture(const ToolRequest& args) {
    const View& v = args.view;
    Mt19937 rng;
    warnAboutWindow(v.window);
    catchInterrupts();
    const bool toStandardOutput = args.output == STANDARD_OUTPUT;
    const std::string name = toStandardOutput ? "standard output" : args.output;
    ProgressLine progress(name);
    const int width = v.width(), height = v.rows();
    // Captures progress by reference, which holds because reported runs the work before it
    // returns.
    const image_util::Progress tell = [&](long long done, long long total) { return progress(done, total); };
    const std::string kept = toStandardOutput ? "standard output holds part of the picture" : name + " is left as it was";
    return reported(progress, kept,
                    "a " + std::to_string(width) + " x " + std::to_string(height) + " picture" +
                        (v.style.supersample > 1 ? " supersampled by " + std::to_string(v.style.supersample) : ""),
                    [&] {
                        // With no dpi above 0 asked for, the resolution passed on is 0.
                        const PngResolution resolution{args.dpi > 0 ? pixelsPerMetre(args.dpi) : 0};
                        // Bytes sent to standard output cannot be taken back or replaced, so the
                        // picture goes straight to the descriptor and there are no leftovers to
                        // remove. The return leaves only the lambda; reported then gives 0.
                        if (toStandardOutput) {
                            quorvane::writeViewPicture(STDOUT_FILENO, name, v, rng, tell, resolution);
                            return;
                        }
                        removeLeftoversBeside(args.output);
                        writeReplacing(args.output, [&](const std::string& where) {
                            quorvane::writeViewPicture(where, v, rng, tell, resolution);
                        });
                    });
}

}  // namespace render_cli
