// A static web site of views (site.hpp): a gallery and a deep-zoom map of
// each view of a kept library or a list of view texts, or the map of an
// atlas of seeds, whole or a block of it. A source that
// cannot be read: status 2, as a bad argument. Run again into the same
// folder, it renders only the pictures that are missing, and says so.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "mode_support.hpp"
#include "modes.hpp"
#include "site.hpp"

namespace render_cli {

using namespace image_util;

int makeSite(const ToolRequest& args) {
    const SiteArguments& s = args.site;
    std::vector<SeedView> views;
    std::vector<SeedJudgement> seeds;
    const bool atlas = isAtlasFolder(s.source);
    try {
        if (atlas)
            seeds = readAtlasSeeds(s.source);
        else
            views = readSiteSource(s.source);
        if (!atlas && s.block.count > 1) throw std::runtime_error("--block shares out the site of an atlas, not of " + s.source);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
        return 2;
    }
    // Where Leaflet is copied from: Debian's libjs-leaflet unless the
    // environment names another copy.
    const char* leaflet = std::getenv("QUORVANE_LEAFLET_DIR");
    catchInterrupts();
    ProgressLine progress(args.output, "pictures");
    return reported(progress, "every file written in " + args.output + " is whole; run it again to carry on",
                    "the site", [&] {
        const std::string from = leaflet && *leaflet ? leaflet : SITE_LEAFLET_DIR;
        const auto tell = [&](long long done, long long total) { return progress(done, total); };
        const SiteRun run =
            atlas ? writeAtlasSite(args.output, seeds, s.levels >= 0 ? s.levels : ATLAS_DEFAULT_LEVELS, from, s.block, tell)
                  : writeSite(args.output, views, s.levels >= 0 ? s.levels : SITE_DEFAULT_LEVELS, from, tell);
        progress.erase();
        if (run.kept > 0)
            std::fprintf(stderr, "%s: carried on in %s: kept %lld pictures, rendered %lld\n", PROGRAM,
                         args.output.c_str(), run.kept, run.rendered);
    });
}

}  // namespace render_cli
