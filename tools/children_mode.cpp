// The genome texts of a genome's children (--children), each bred first so
// that every text written names a tree that renders.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "breeding.hpp"
#include "genome.hpp"
#include "modes.hpp"

namespace render_cli {

int printChildren(const ToolRequest& args) {
    const image_util::Genome& parent = *args.children.parent;
    for (int k = 1; k <= args.children.count; ++k) {
        const image_util::Genome child = image_util::childGenome(parent, k);
        try {
            image_util::genomeTree(child);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
            return 1;
        }
        std::printf("%s\n", image_util::genomeText(child).c_str());
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write the children to standard output (%s)\n", PROGRAM, std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace render_cli
