// The atlas of seeds: a range of seeds judged into a CSV file in a folder,
// with thumbnails when asked. Run again into the same folder, it carries on
// where an earlier run stopped, and says so.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "atlas.hpp"
#include "mode_support.hpp"
#include "modes.hpp"
#include "replace_file.hpp"

namespace render_cli {

using namespace image_util;

int makeAtlas(const ToolRequest& args) {
    const AtlasArguments& a = args.atlas;
    const std::filesystem::path dir(args.output);
    const std::string csv = (dir / atlasFileName(a.range)).string();
    const std::string thumbs = (dir / "thumbs").string();
    catchInterrupts();
    ProgressLine progress(csv, "seeds");
    return reported(progress, "the lines of " + csv + " and the thumbnails made so far stay; run it again to carry on",
                    "the atlas", [&] {
        for (const std::string& folder : {args.output, a.thumbs > 0 ? thumbs : args.output}) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) throw std::runtime_error(folder + ": cannot make the folder (" + error.message() + ")");
            removeLeftovers(folder);  // thumbnails a killed run was writing
        }
        const AtlasRun run = writeAtlas(csv, a.range, a.thumbs, thumbs,
                                        [&](long long done, long long total) { return progress(done, total); });
        progress.erase();
        if (run.linesKept > 0 || run.thumbsKept > 0)
            std::fprintf(stderr,
                         "%s: carried on in %s: kept %lld lines and %lld thumbnails, judged %lld seeds, made %lld "
                         "thumbnails\n",
                         PROGRAM, args.output.c_str(), run.linesKept, run.thumbsKept, run.judged, run.thumbsMade);
    });
}

}  // namespace render_cli
