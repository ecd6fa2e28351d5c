// quorvane-render: renders a picture to a PNG file from the command line,
// with the same pixels and text chunks as the program's Save Image; or a
// zoom movie, a seamless loop, a contact sheet, a picture in parts, an atlas of seeds, a
// web site of views, or
// the genome texts of a genome's children (modes.hpp). The arguments are read into a request by
// tool_arguments.hpp, from the option table that also makes --help.
//
// The environment variable QUORVANE_ISA (baseline, avx2 or avx512) forces
// the engine's instruction set level; the pixels are the same at each. A
// level this processor lacks, or any other value, is refused (status 1).
//
// Exit status: 0 done, 1 the picture could not be made or written (also
// when the reader of standard output closed the pipe), 2 bad
// arguments (including a --from file that cannot be read as a saved
// picture, or a library or list that cannot be read), 130 interrupted.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "modes.hpp"
#include "tool_arguments.hpp"

using namespace render_cli;

int main(int argc, char** argv) {
    // A file size limit makes writes fail with "File too large" instead of
    // ending the program, so a failed write is reported and cleaned up.
    ::signal(SIGXFSZ, SIG_IGN);
    // A reader that goes away (quorvane-render -o - | head -c 100) makes
    // writes fail with EPIPE, which is reported, in place of a silent end
    // by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    const auto parsed =
        parseArguments(std::vector<std::string>(argv + 1, argv + argc), ::isatty(STDOUT_FILENO) == 1);
    if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
        const bool usage = error->kind == ArgumentError::Kind::Usage;
        std::fprintf(stderr, "%s: %s%s\n", PROGRAM, error->message.c_str(), usage ? " (try --help)" : "");
        return 2;
    }
    const ToolRequest& request = std::get<ToolRequest>(parsed);
    if (!request.info.empty()) {
        std::fputs(request.info.c_str(), stdout);
        if (std::fflush(stdout) == 0) return 0;
        std::fprintf(stderr, "%s: cannot write to standard output (%s)\n", PROGRAM, outputFailure(errno).c_str());
        return 1;
    }
    if (request.children.parent) return printChildren(request);
    if (request.printTree)
        if (const int status = printTree(request); status != 0) return status;
    if (!request.sheet.source.empty()) return makeContactSheet(request);
    if (!request.site.source.empty()) return makeSite(request);
    if (!request.movie.output.empty()) return makeMovie(request);
    if (request.loop.kind) return makeLoop(request);
    if (request.part || !request.joinParts.empty()) return makeOrJoinPart(request);
    if (!request.atlas.range.empty()) return makeAtlas(request);
    if (request.output.empty()) return 0;
    return makePicture(request);
}
